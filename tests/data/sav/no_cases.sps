* A dataset without cases, zlib-compressed: PSPP writes one zlib block that inflates to nothing
* (run by make_fixtures.sh).
DATA LIST LIST /id (F4.0) name (A5).
BEGIN DATA
END DATA.
VALUE LABELS id 1 "one".
SAVE OUTFILE="pspp_empty_block.zsav" /ZCOMPRESSED.
