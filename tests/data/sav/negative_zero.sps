* Negative zeros in a system file (run by make_fixtures.sh): x is 1, -0 and 2.5, y -0 throughout.
* PSPP writes -0 as its 8 bytes in the uncompressed file and as the code of +0 when compressed.
DATA LIST LIST /x (F8.2).
BEGIN DATA
1
0
2.5
END DATA.
COMPUTE y = -0.0.
IF (x = 0) x = -0.0.
SAVE OUTFILE="pspp_negative_zero.sav" /UNCOMPRESSED.
SAVE OUTFILE="pspp_negative_zero_bytecode.sav" /COMPRESSED.
