// The SPSS portable file (.por, the SPSS export file) as text.
//
// The file is a stream of characters cut into lines of 80; line ends (CR LF, or LF alone) are not
// part of the stream, and a line shorter than 80 characters (trailing blanks stripped by a transfer
// program) stands for one filled with blanks. The stream starts with a 200-character splash text
// and a 256-character table of the characters the writer used, then the signature "SPSSPORT", a
// version letter, and the creation date and time as strings. Writers differ in all of these (the
// splash may start with zeros, the tables differ), so readers look for the signature and take
// characters as they stand.
//
// Numbers are base 30: digits '0'-'9' and 'A'-'T', an optional fraction after '.', an optional
// exponent ('+' or '-' and base-30 digits: the power of 30) and a closing '/'; "*." is system
// missing. A string is its length (an integer) followed by exactly that many characters.
//
// After the header come records, each opened by a one-character tag: '1' product, '2' author,
// '3' sub-product (strings), '4' the number of variables, '5' the precision (base-30 digits of
// the numbers), '6' the weight variable, '7' a variable (width, 0 for numbers; name; print and
// write format as type, width, decimals), followed by its own sub-records '8' a missing value,
// '9' LO THRU x, 'A' x THRU HI, 'B' x THRU y, 'C' its label; 'D' value labels (variable count,
// names, label count, value and label pairs), 'E' documents (line count, lines) and 'F' the data:
// every case as the values of all variables in order, ended by 'Z' where a value would start.
//
// Format types are those of system files (5 F, 1 A, 20 DATE, 21 TIME, 22 DATETIME ...); some
// writers add 82 to the date kinds (102 date, 103 time, 104 datetime). Dates count seconds from
// 14 October 1582, times seconds from midnight.
#pragma once

#include <cstdint>

namespace kr::por {

constexpr int kLineWidth = 80;
constexpr char kSignature[] = "SPSSPORT";
constexpr int kSignatureLength = 8;
// The signature is looked for among the first characters of the stream only.
constexpr int kSignatureSearch = 2000;

constexpr int kSplashLength = 40;  // each of the five splash strings
constexpr char kSplashText[] = "ASCII SPSS PORT FILE";
constexpr char kVersionLetter = 'A';

// Record tags.
constexpr char kTagProduct = '1';
constexpr char kTagAuthor = '2';
constexpr char kTagSubProduct = '3';
constexpr char kTagVariableCount = '4';
constexpr char kTagPrecision = '5';
constexpr char kTagWeight = '6';
constexpr char kTagVariable = '7';
constexpr char kTagMissingValue = '8';
constexpr char kTagMissingLowThru = '9';
constexpr char kTagMissingThruHigh = 'A';
constexpr char kTagMissingRange = 'B';
constexpr char kTagVariableLabel = 'C';
constexpr char kTagValueLabels = 'D';
constexpr char kTagDocument = 'E';
constexpr char kTagData = 'F';
constexpr char kEndOfData = 'Z';

constexpr int kPrecisionWritten = 10;  // base-30 digits of every number written
// Strings are at most this long in any record; a longer length is a damaged file.
constexpr int32_t kMaxStringLength = 32767;
// The widest string variable readers of the format accept.
constexpr int32_t kMaxWrittenWidth = 255;
// Integers (lengths, counts, format codes) take at most this many characters before their '/'.
constexpr int kMaxIntegerText = 45;

// Format types.
constexpr int kFormatString = 1;
constexpr int kFormatNumber = 5;
constexpr int kFormatDate = 20;
constexpr int kFormatTime = 21;
constexpr int kFormatDateTime = 22;
constexpr int kFormatDateShift = 82;  // 102-104: the date kinds as some writers store them

// The value of a base-30 digit character, or -1.
constexpr int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'T') return c - 'A' + 10;
    return -1;
}
constexpr char digit_char(int d) { return static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10); }

// The character table as written: the positions of the characters the writer uses hold them,
// every other position '0'.
constexpr int kCharTableLength = 256;
struct CharTable {
    char bytes[kCharTableLength];
};
constexpr CharTable make_char_table() {
    CharTable t{};
    for (char &c : t.bytes) c = '0';
    int at = 64;
    for (char c = '0'; c <= '9'; ++c) t.bytes[at++] = c;
    for (char c = 'A'; c <= 'Z'; ++c) t.bytes[at++] = c;
    for (char c = 'a'; c <= 'z'; ++c) t.bytes[at++] = c;
    constexpr unsigned char kPunctuation[37] = {0x20, 0x2E, 0x3C, 0x28, 0x2B, 0x30, 0x26, 0x5B, 0x5D, 0x21,
                                                0x24, 0x2A, 0x29, 0x3B, 0x5E, 0x2D, 0x2F, 0x7C, 0x2C, 0x25,
                                                0x5F, 0x3E, 0x3F, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
                                                0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x7E};
    for (unsigned char c : kPunctuation) t.bytes[at++] = static_cast<char>(c);
    at += 21;
    t.bytes[at++] = '{';
    t.bytes[at++] = '}';
    t.bytes[at++] = '\\';
    return t;
}
constexpr CharTable kCharTable = make_char_table();
static_assert(make_char_table().bytes[64 + 10 + 26 + 26 + 37 + 21 + 2] == '\\' &&
                  make_char_table().bytes[255] == '0',
              "the table ends with 69 unused positions");

}  // namespace kr::por
