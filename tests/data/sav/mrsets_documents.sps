* Multiple response sets, documents and the labels of strings wider than 8 bytes (one a very
* long string): records the reader passes over, beside those it reads.
DATA LIST LIST /id (F3.0) q1 (F1.0) q2 (F1.0) q3 (F1.0).
BEGIN DATA
1 1 0 1
2 0 1 1
3 1 1 0
END DATA.
STRING code (A20) /big (A300).
COMPUTE code = CONCAT("answer number ", STRING(id, F1.0)).
COMPUTE big = CONCAT("big", LPAD(STRING(id, F1.0), 290, "-"), "end").
IF (id = 3) code = "refused to answer".
VALUE LABELS code "answer number 1" "The first long answer" "refused to answer" "Refused"
  /big "big---------x" "never" /q1 q2 q3 1 "yes" 0 "no".
MISSING VALUES code ("refused to answer").
VARIABLE LABELS code "Long string with labels" big "A 300-byte string".
MRSETS /MDGROUP NAME=$qs LABEL='Questions' VARIABLES=q1 q2 q3 VALUE=1
  /MCGROUP NAME=$mc LABEL='Categories' VARIABLES=q1 q2.
DOCUMENT This is a document line.
ADD DOCUMENT 'A second document line'.
SAVE OUTFILE='pspp_mrsets_documents.sav'.
SAVE OUTFILE='pspp_mrsets_documents.zsav' /ZCOMPRESSED.
