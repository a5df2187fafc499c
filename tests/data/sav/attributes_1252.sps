* Attributes with accented names and texts in a Windows-1252 system file (run by make_fixtures.sh;
* this syntax itself is UTF-8).
SET LOCALE='windows-1252'.
DATA LIST LIST /id (F3.0) x (F8.2).
BEGIN DATA
1 1.5
2 2.25
END DATA.
VARIABLE LABELS x 'Größe'.
DATAFILE ATTRIBUTE ATTRIBUTE=origin('café 2020') Région('Zürich').
VARIABLE ATTRIBUTE VARIABLES=x ATTRIBUTE=unité('kg²') source('lab é').
SAVE OUTFILE="pspp_attributes_1252.sav".
