* A system file with data file attributes and variable attributes (run by make_fixtures.sh).
DATA LIST LIST /id (F3.0) x (F8.2).
BEGIN DATA
1 1.5
2 2.25
END DATA.
DATAFILE ATTRIBUTE ATTRIBUTE=origin('survey 2020') version('3') Waves[1]('first') Waves[2]('second').
VARIABLE ATTRIBUTE VARIABLES=id ATTRIBUTE=unit('none') /VARIABLES=x ATTRIBUTE=unit('kg') source('lab').
SAVE OUTFILE="pspp_attributes.sav".
