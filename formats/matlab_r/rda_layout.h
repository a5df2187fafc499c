// Constants of R's serialization format and of the R reader's codes.
#pragma once

#include <cstdint>

namespace kr {

// Item types of the flags word (bits 0-7).
namespace rtype {
constexpr int32_t kNil = 0;
constexpr int32_t kSymbol = 1;
constexpr int32_t kPairList = 2;
constexpr int32_t kClosure = 3;
constexpr int32_t kEnvironment = 4;
constexpr int32_t kPromise = 5;
constexpr int32_t kLanguage = 6;
constexpr int32_t kSpecial = 7;
constexpr int32_t kBuiltin = 8;
constexpr int32_t kChar = 9;
constexpr int32_t kLogical = 10;
constexpr int32_t kInteger = 13;
constexpr int32_t kDouble = 14;
constexpr int32_t kComplex = 15;
constexpr int32_t kString = 16;
constexpr int32_t kDots = 17;
constexpr int32_t kList = 19;
constexpr int32_t kExpression = 20;
constexpr int32_t kByteCode = 21;
constexpr int32_t kExternalPointer = 22;
constexpr int32_t kWeakReference = 23;
constexpr int32_t kRaw = 24;
constexpr int32_t kS4 = 25;
// Pseudo types of the stream.
constexpr int32_t kAltrep = 238;
constexpr int32_t kAttrPairList = 239;
constexpr int32_t kAttrLanguage = 240;
constexpr int32_t kBaseEnvironment = 241;
constexpr int32_t kEmptyEnvironment = 242;
constexpr int32_t kByteCodeRepRef = 243;
constexpr int32_t kByteCodeRepDef = 244;
constexpr int32_t kGenericReference = 245;
constexpr int32_t kClassReference = 246;
constexpr int32_t kPersistentName = 247;
constexpr int32_t kPackage = 248;
constexpr int32_t kNamespace = 249;
constexpr int32_t kBaseNamespace = 250;
constexpr int32_t kMissingArgument = 251;
constexpr int32_t kUnboundValue = 252;
constexpr int32_t kGlobalEnvironment = 253;
constexpr int32_t kNilValue = 254;
constexpr int32_t kReference = 255;
}  // namespace rtype

// Flags word bits.
constexpr uint32_t kRFlagObject = 1u << 8;
constexpr uint32_t kRFlagAttributes = 1u << 9;
constexpr uint32_t kRFlagTag = 1u << 10;
// Encoding bits of a character string's levels (the flags word shifted right by 12).
constexpr int32_t kRLevelBytes = 1 << 1;
constexpr int32_t kRLevelLatin1 = 1 << 2;
constexpr int32_t kRLevelUtf8 = 1 << 3;
constexpr int32_t kRLevelAscii = 1 << 6;

// ALTREP classes of package "base" that are read, kept compact where R keeps them compact.
enum class RCompact : uint8_t { none, int_sequence, real_sequence, deferred_string };

// Codes of the first bytes.
namespace rmagic {
constexpr int32_t kXdrObject = 3322;    // "X\n"
constexpr int32_t kAsciiObject = 3342;  // "A\n" or "A\r"
constexpr int32_t kNativeObject = 3332; // "B\n" (serialize(xdr = FALSE))
constexpr int32_t kAscii1 = 1001, kNative1 = 1002, kXdr1 = 1003;
constexpr int32_t kAscii2 = 2001, kNative2 = 2002, kXdr2 = 2003;
constexpr int32_t kXdr3 = 2004, kAscii3 = 2005;
constexpr int32_t kOtherRd = 997;       // "RD" and three other bytes
constexpr int32_t kUnknown = -6900;     // anything else
constexpr int32_t kShort = 998;         // fewer than five bytes, but some
constexpr int32_t kEmpty = 999;         // no bytes
constexpr int32_t kOtherCompression = -6901;  // bzip2 or xz
}  // namespace rmagic

// Stream forms.
namespace rform {
constexpr int32_t kNone = 0;
constexpr int32_t kAscii = 1;
constexpr int32_t kXdr = 2;
constexpr int32_t kNative = 3;
}  // namespace rform

// Module codes of the reader (the user's sentences are in core/module_errors.cpp).
namespace rcode {
constexpr int32_t kBadReference = 5;
constexpr int32_t kUnsupportedVersion = 6;
constexpr int32_t kPersistentName = 7;
constexpr int32_t kPackageEnvironment = 8;
constexpr int32_t kClassReference = 14;
constexpr int32_t kGenericReference = 15;
constexpr int32_t kFormatLine = 17;
constexpr int32_t kTruncated = 18;
constexpr int32_t kNoContext = 20;
constexpr int32_t kOpenContext = 23;
constexpr int32_t kHeader = 24;
constexpr int32_t kNoReader = 26;
constexpr int32_t kNotSelected = 27;
constexpr int32_t kNoMembers = 28;
constexpr int32_t kBadKind = 29;
constexpr int32_t kNoObject = 30;
constexpr int32_t kKindMismatch = 31;
constexpr int32_t kAltrepClass = 36;     // an ALTREP class of a package
constexpr int32_t kTooDeep = 38;         // nesting beyond kMaxDepth
constexpr int32_t kLongVector = 39;      // a vector of more than 2^31 - 1 elements
constexpr int32_t kBadLength = 40;       // a negative length other than R's markers
constexpr int32_t kBadKindArgument = 54;
constexpr int32_t kZeroMembers = 77;
constexpr int32_t kUnrecognized = 83;
constexpr int32_t kCompressed = 84;
constexpr int32_t kNoStream = 91;
constexpr int32_t kPairListObject = 141;
constexpr int32_t kNoMemory = 162;
constexpr int32_t kEncodingName = 418;
}  // namespace rcode

// The deepest nesting of items accepted (the stack of the recursive reader stays small).
constexpr int32_t kRMaxDepth = 2000;
// The longest native encoding name kept.
constexpr int32_t kRMaxEncodingName = 255;
// An ASCII word holds at most this many characters.
constexpr int32_t kRMaxWord = 128;

// Object kinds of the object table.
namespace rkind {
constexpr int32_t kDataFrame = 1;
constexpr int32_t kFactor = 2;
constexpr int32_t kMatrix = 3;
constexpr int32_t kVector = 4;
constexpr int32_t kDataTable = 5;
constexpr int32_t kAny = 5;  // member functions: any kind
}  // namespace rkind

}  // namespace kr
