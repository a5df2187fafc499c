* Missing values of strings wider than 8 bytes (run by make_fixtures.sh): PSPP writes them with
* a length before every value.
DATA LIST LIST /id (F4.0) code (A12) note (A300).
BEGIN DATA
1 "refused" "none"
2 "n/a" "text"
3 "valid" "qqqq"
END DATA.
MISSING VALUES code ("refused", "n/a", "unknown") note ("qqqq").
SAVE OUTFILE="pspp_long_missing.sav".
