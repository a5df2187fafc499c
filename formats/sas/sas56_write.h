// The SAS version 6 dataset writer (output format 20) in three styles: 1 Windows and OS/2
// (.sd2, little-endian, 256-byte header), 2 Unix (.ssd01, big-endian, 8192-byte header) and 4
// DEC Unix on Alpha (.ssd04, little-endian, 64-bit words). The style is set per environment
// (sas6_set_style); an open without one writes style 1.
//
// sas6_open_output writes the file header and puts the member header and one descriptor per
// variable on page 1 (and on later pages when they do not fit); sas6_write_record puts rows into
// the page buffer, writing each page as it fills; sas6_close_output writes the last page and
// patches the counts into the file header and the member header.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

// 0, or -1 when the header or a page of descriptors cannot be written (or nothing is selected).
int32_t sas6_open_output(Environment *env);
// 0, or -1 when a full page cannot be written.
int32_t sas6_write_record(Environment *env);
// 0, or -1 when the last page or the patched headers cannot be written (the output is then
// incomplete and deleted by the close).
int32_t sas6_close_output(Environment *env);

// Copies at most width characters of text, stopping at a zero byte, then blanks to width; a null
// or empty text gives width blanks.
void sas6_put_text(unsigned char *destination, const char *text, uint32_t width);
// A number in the byte order of the environment's version 6 style.
void sas6_put_u32(Environment *env, unsigned char *destination, uint32_t value);
void sas6_put_u16(Environment *env, unsigned char *destination, uint16_t value);

}  // namespace kr
