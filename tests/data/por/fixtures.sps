* The portable files of this folder: PSPP's own (EXPORT), and the system file readstat converts.
DATA LIST LIST /ID (F4.0) SCORE (F8.2) NAME (A12) BORN (DATE11) STAMP (DATETIME20) DUR (TIME8)
  LO (F3) HI (F3) RNG (F3) ODD (F3).
BEGIN DATA
1 3.5 "ann" 01-JAN-2000 "01-JAN-2000 10:30:00" 01:30:00 1 2 3 0
2 -7 "bob" 15-MAR-1999 "02-FEB-2001 00:00:01" 00:00:10 4 5 6 1
3 . "" . . . 7 8 9 2
4 0.142857142857143 "tromso" 14-OCT-1582 "31-DEC-2099 23:59:59" 100:00:00 -1 9 7 3
END DATA.
VARIABLE LABELS ID "Identifier" SCORE "Test Score" NAME "Name of person".
VALUE LABELS LO HI RNG 1 "One" 2 "Two" /NAME "ann" "Ann Smith".
MISSING VALUES ID (9, 99, 999) LO (LO THRU 3) HI (5 THRU HI) RNG (6 THRU 8) ODD (2).
DOCUMENT A document line.
EXPORT OUTFILE='pspp.por'.
SAVE OUTFILE='pspp.sav'.
