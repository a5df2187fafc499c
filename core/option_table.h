// The process-wide option table: 157 named options with their defaults, kinds, groups and
// keyword lists. The index of a record is part of the interface (KR_SetOptionDefineStr,
// KR_OptionGetRecord), so records are never reordered.
#pragma once

#include <cstdint>

#include "korrapin.h"

namespace kr {

using OptionRecord = KR_OptionRecord;

constexpr int kOptionCount = KR_OPTION_COUNT;

constexpr uint32_t kOptInitialised = KR_OPTF_INITIALISED;
constexpr uint32_t kOptKindBool = KR_OPTF_KIND_YESNO;
constexpr uint32_t kOptKindNumber = KR_OPTF_KIND_NUMBER;
constexpr uint32_t kOptKindText = KR_OPTF_KIND_TEXT;
constexpr uint32_t kOptKindKeyword = KR_OPTF_KIND_KEYWORD;
constexpr uint32_t kOptKindChar = KR_OPTF_KIND_CHAR;
constexpr uint32_t kOptHidden = KR_OPTF_HIDDEN;
constexpr uint32_t kOptOwnedValues = KR_OPTF_OWNED_VALUES;
constexpr uint32_t kOptKindKeywordOrChar = KR_OPTF_KIND_KEYWORD_OR_CHAR;
constexpr uint32_t kOptKeep = KR_OPTF_KEEP;
constexpr uint32_t kOptOutput = KR_OPTF_OUTPUT;

// The table itself, in index order.
extern OptionRecord g_option_table[kOptionCount];

// Indexes of the records that the option code treats by name.
enum OptionIndex : int {
    kIdxWriteOldVer = 0,
    kIdxPreserveCase = 1,
    kIdxDateFmtRead = 8,
    kIdxDropKeep = 29,
    kIdxWhereStatement = 39,
    kIdxAutoOptimize = 45,
    kIdxSasDateFmt = 117,
    kIdxSasTimeFmt = 118,
    kIdxRecsToOptimize = 134,
};

}  // namespace kr
