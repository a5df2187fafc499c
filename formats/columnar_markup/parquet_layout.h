// The subset of Apache Parquet the writer emits.
//
// File: "PAR1", the row groups, the footer (FileMetaData in the Thrift compact protocol), the
// footer's length (u32 little-endian) and "PAR1". Every column chunk is one PLAIN data page: the
// PageHeader, then the body, stored whole as it is, as one raw Snappy block or as one gzip stream.
// The body is the definition levels (a u32 byte count, then one bit-packed run of the RLE/bit-packed
// hybrid with bit width 1: 1 a value, 0 a null) followed by the PLAIN values of the non-null rows.
// Every column is OPTIONAL and flat: no repetition levels, no dictionary pages, no statistics.
#pragma once

#include <cstdint>

namespace kr::parquet {

constexpr char kMagic[4] = {'P', 'A', 'R', '1'};

// Physical types (Type).
constexpr int32_t kPhysicalInt32 = 1;
constexpr int32_t kPhysicalInt64 = 2;
constexpr int32_t kPhysicalInt96 = 3;
constexpr int32_t kPhysicalFloat = 4;
constexpr int32_t kPhysicalDouble = 5;
constexpr int32_t kPhysicalByteArray = 6;

// Converted types (ConvertedType); kNoConvertedType writes none.
constexpr int32_t kNoConvertedType = -1;
constexpr int32_t kConvertedUtf8 = 0;
constexpr int32_t kConvertedDate = 6;
constexpr int32_t kConvertedTimeMillis = 7;
constexpr int32_t kConvertedTimestampMillis = 9;
constexpr int32_t kConvertedInt8 = 15;

constexpr int32_t kRepetitionOptional = 1;
constexpr int32_t kPageTypeData = 0;
constexpr int32_t kEncodingPlain = 0;
constexpr int32_t kEncodingRle = 3;

// Codecs (CompressionCodec).
constexpr int32_t kCodecNone = 0;
constexpr int32_t kCodecSnappy = 1;
constexpr int32_t kCodecGzip = 2;

// Thrift field ids.
namespace page_header {
constexpr int16_t kType = 1, kUncompressedSize = 2, kCompressedSize = 3, kDataPageHeader = 5;
}
namespace data_page_header {
constexpr int16_t kNumValues = 1, kEncoding = 2, kDefinitionLevelEncoding = 3, kRepetitionLevelEncoding = 4;
}
namespace file_meta {
constexpr int16_t kVersion = 1, kSchema = 2, kNumRows = 3, kRowGroups = 4, kKeyValueMetadata = 5, kCreatedBy = 6;
}
namespace schema_element {
constexpr int16_t kType = 1, kRepetitionType = 3, kName = 4, kNumChildren = 5, kConvertedType = 6;
}
namespace row_group {
constexpr int16_t kColumns = 1, kTotalByteSize = 2, kNumRows = 3;
}
namespace column_chunk {
constexpr int16_t kFileOffset = 2, kMetaData = 3;
}
namespace column_meta {
constexpr int16_t kType = 1, kEncodings = 2, kPathInSchema = 3, kCodec = 4, kNumValues = 5,
                  kTotalUncompressedSize = 6, kTotalCompressedSize = 7, kDataPageOffset = 9;
}
namespace key_value {
constexpr int16_t kKey = 1, kValue = 2;
}

// DateValues count days from 1899-12-30; Unix time starts 25569 days later, on Julian day 2440588.
constexpr double kUnixEpochDays = 25569.0;
constexpr double kMillisPerDay = 86400000.0;
constexpr double kUnixEpochMillis = 2.2091616e12;
constexpr int64_t kJulianDayOfUnixEpoch = 2440588;

// Row-group sizing: every column starts a group at this many bytes of the running size.
constexpr uint32_t kColumnOverhead = 32;

}  // namespace kr::parquet
