% Octave 7 counts a character array of three or four characters, stored as a small element,
% four bytes longer than it is. Run: octave --no-gui --norc -q octave_char_tag_four_bytes_long.m
sex = ['M'; 'F'; 'M'];
code = ['ab'; 'cd'];
x = [1.5; NaN; 3];
word = 'abc';
% Compressed: each variable is its own stream, so the short ones may come first.
save('-v7', 'octave_char_tag_four_bytes_long_v7.mat', 'sex', 'code', 'x', 'word');
% Uncompressed: the short array must be the last element (Octave itself reads no further).
save('-v6', 'octave_char_tag_four_bytes_long_v6.mat', 'x', 'sex');
