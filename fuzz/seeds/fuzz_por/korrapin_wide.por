ASCII SPSS PORT FILE                    ASCII SPSS PORT FILE                    
ASCII SPSS PORT FILE                    ASCII SPSS PORT FILE                    
ASCII SPSS PORT FILE                    0000000000000000000000000000000000000000
0000000000000000000000000123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrst
uvwxyz .<(+0&[]!$*);^-/|,%_>?`:#@'="000000~000000000000000000000{}\0000000000000
00000000000000000000000000000000000000000000000000000000SPSSPORTA8/202612276/012
95718/KORRAPIN4C/5A/70/2/ID5/4/0/5/4/0/CA/Identifier7C/4/NAME1/C/0/1/C/0/70/5/SC
ORE5/9/2/5/9/2/839/CA/Test score70/4/BORNK/B/0/K/B/0/70/2/TML/5/0/L/5/0/70/5/STA
MPM/K/0/M/K/0/70/8/RANGEVAR5/7/1/5/7/1/B2/5/70/2/LO5/7/1/5/7/1/90/70/2/HI5/7/1/5
/7/1/A1A/70/4/BOTH5/7/1/5/7/1/B2/5/89/78F/4/WIDE1/8F/0/1/8F/0/CI/A very long str
ing7K/3/MID1/K/0/1/K/0/D1/2/ID2/1/3/one2/3/twoD1/4/NAME1/C/Anna        5/FirstD1
/3/MID2/K/mid Anna            H/long string labelK/mid Bob             6/secondF
1/C/Anna        C.F/I1OC+3/1C+2/I1ODI+2/1/1/1/1/8F/abc1                         
                                                                                
                                                                                
                                                                  K/mid Anna    
        2/C/Bob         *.I0N7I+2/0/I0N8L1+1/*.*.*.*.8F/abc2                    
                                                                                
                                                                                
                                                                       K/mid Bob
             3/C/Cecilia Long*.IT2G+3/35TT/IT2J5TT/7/7/7/*.8F/xxxxxxxxxxxxxxxxxx
xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxK/m
id Cecilia Long    ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ
