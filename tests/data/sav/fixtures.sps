* Small SPSS system files for the reader's tests (run by make_fixtures.sh).
DATA LIST LIST /id (F4.0) name (A12) score (F8.2) born (DATE11) tm (TIME8) stamp (DATETIME20) rng (F6.1) lo (F6.1) hi (F6.1) both (F6.1).
BEGIN DATA
1 "Anna" 12.5 01-JAN-2000 10:30:00 "01-JAN-2000 12:00:00" 1 1 1 1
2 "Bob" . 15-MAR-1999 00:00:00 "15-MAR-1999 08:15:30" 3 -5 50 4
3 "Cecilia Long" 99 31-DEC-2020 23:59:59 "31-DEC-2020 23:59:59" 7 7 7 9
END DATA.
STRING wide (A600) /mid (A20).
COMPUTE wide = CONCAT("abc", STRING(id, F1.0)).
IF (id = 3) wide = CONCAT(LPAD("x", 300, "x"), "yz").
COMPUTE mid = CONCAT("mid ", name).
VARIABLE LABELS id "Identifier" score "Test score" wide "A very long string".
VALUE LABELS id 1 "one" 2 "two" /name "Anna" "First" /mid "mid Anna" "long string label" "mid Bob" "second".
MISSING VALUES score (99) rng (2 THRU 5) lo (LO THRU 0) hi (40 THRU HI) both (2 THRU 5, 9).
RENAME VARIABLES (rng = RangeVariable).
VARIABLE ATTRIBUTE VARIABLES=id ATTRIBUTE=Source("survey") Note("checked").
SAVE OUTFILE="pspp_plain.sav" /UNCOMPRESSED.
SAVE OUTFILE="pspp_bytecode.sav" /COMPRESSED.
SAVE OUTFILE="pspp_zlib.zsav" /ZCOMPRESSED.
