// The layout of dBASE and FoxPro tables (.dbf).
//
// dBASE III and its descendants (dBASE IV, FoxPro, Visual FoxPro, Clipper) share one layout: a
// 32-byte header, 32-byte field descriptors ended by 0x0D, then fixed-width records that start at
// the header length. dBASE II, the oldest layout, has a fixed 521-byte header of 32 16-byte slots.
// Both store integers little-endian. Every record begins with a deletion flag ("*" deleted, blank
// kept); a byte 0x1A where a record would start ends the data.
#pragma once

#include <cstdint>

namespace kr::dbf {

// Low three bits of the first byte: 2 is dBASE II, anything else the dBASE III family.
constexpr int kVersionMask = 0x07;
constexpr int kVersionDbase2 = 0x02;
constexpr unsigned char kVersionDbase3 = 0x03;

constexpr unsigned char kHeaderEnd = 0x0D;
constexpr unsigned char kEndOfData = 0x1A;
constexpr unsigned char kDeleted = '*';

// dBASE III header: version, date (3), record count u32 at 4, header length u16 at 8, record
// length u16 at 10, 20 reserved bytes, of which dBASE IV, FoxPro and later writers use byte 29 as
// the language driver: the code page of the texts (0: none named).
constexpr int kHeaderSize = 32;
constexpr int kLanguageDriverAt = 29;

// Language driver ids and the code pages of their texts: those dBASE IV, FoxPro and Visual FoxPro
// write (the DOS and Windows code pages; 10000 stands for the Macintosh one). Several ids name
// one code page (each language of a DOS code page had its own driver); a table written in a
// code page takes the first id listed for it. No id names UTF-8: 0 names no code page.
struct LanguageDriver {
    unsigned char id;
    uint16_t code_page;
};
constexpr uint16_t kMacintoshCodePage = 10000;
constexpr LanguageDriver kLanguageDrivers[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x04, kMacintoshCodePage}, {0x08, 865}, {0x13, 932},
    {0x1C, 863},  {0x64, 852},  {0x24, 860},  {0x65, 866},  {0x67, 861},  {0x6A, 737},  {0x6B, 857},
    {0x7A, 936},  {0x79, 949},  {0x78, 950},  {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256}, {0xC8, 1250},
    {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253}, {0xCC, 1257},
    // Further ids of the same code pages.
    {0x09, 437},  {0x0B, 437},  {0x0D, 437},  {0x0F, 437},  {0x11, 437},  {0x15, 437},  {0x18, 437},
    {0x19, 437},  {0x1B, 437},  {0x0A, 850},  {0x0E, 850},  {0x10, 850},  {0x12, 850},  {0x14, 850},
    {0x16, 850},  {0x1A, 850},  {0x1D, 850},  {0x25, 850},  {0x37, 850},  {0x57, 1252}, {0x58, 1252},
    {0x59, 1252}, {0x17, 865},  {0x66, 865},  {0x7B, 932},  {0x1F, 852},  {0x22, 852},  {0x23, 852},
    {0x40, 852},  {0x26, 866},  {0x4D, 936},  {0x4E, 949},  {0x4F, 950},  {0x50, 874},
};
constexpr int kRecordCountAt = 4;
constexpr int kHeaderLengthAt = 8;
constexpr int kRecordLengthAt = 10;
// Field descriptor: name (11, NUL-padded), type letter at 11, data address (4), length at 16,
// decimal count at 17 (for C fields the high byte of the length), flags at 18 (Visual FoxPro:
// 0x02 the field may be null).
constexpr int kDescriptorSize = 32;
constexpr int kNameSize = 11;
constexpr int kTypeAt = 11;
constexpr int kLengthAt = 16;
constexpr int kDecimalsAt = 17;
constexpr int kFlagsAt = 18;
constexpr unsigned char kFlagNullable = 0x02;
// Visual FoxPro tables (first byte 0x30 to 0x32) keep the null bits of their nullable fields in
// a field of type 0 named _NULLFLAGS, one bit per nullable field in descriptor order.
constexpr unsigned char kVersionVisualFoxProFirst = 0x30;
constexpr unsigned char kVersionVisualFoxProLast = 0x32;

// dBASE II header: version, record count u16 at 1, date (3) at 3, record length u16 at 6, 32
// descriptor slots of 16 bytes from 8, the terminator at 520 when all slots are used, records
// from 521.
constexpr int kV2RecordCountAt = 1;
constexpr int kV2RecordLengthAt = 6;
constexpr int kV2SlotsAt = 8;
constexpr int kV2Slots = 32;
constexpr int kV2SlotSize = 16;
constexpr int kV2TypeAt = 11;
constexpr int kV2LengthAt = 12;
constexpr int kV2DecimalsAt = 15;
constexpr int kV2NameRead = 8;
constexpr int kV2DataStart = 521;

// The widest text field a variable takes; longer Clipper fields are cut to it.
constexpr int32_t kStringMax = 254;
// 16-bit counts and lengths: the most any of them holds.
constexpr uint32_t kU16Max = 65535;

// Visual FoxPro datetimes count Julian days; day 2,415,019 is 1899-12-30, day 0 of date values.
constexpr double kJulianDayOfDateZero = 2415019.0;
constexpr double kMillisecondsPerDay = 86400000.0;

}  // namespace kr::dbf
