// R's serialization format as read: the stream under save() workspaces and saveRDS() objects.
//
// A file is gzip-compressed or plain. A workspace starts with a five-byte magic ("RDX3\n" and
// its siblings) and a two-byte format line; a single object starts with the format line alone
// ("X\n", "A\n"). Then come the serialization header (version, writer's R version, oldest R
// version; version 3 adds the writer's native encoding name) and one item tree. The parser turns
// the tree into RNode values owned by the parser; nothing of the stream is read afterwards.
//
// Hostile input: nesting is bounded, every count is consumed as its elements arrive (storage
// grows with the bytes actually present, never from a declared length), long vectors are
// refused and a stream that ends inside the tree fails the parse.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "formats/matlab_r/rda_layout.h"

namespace kr {

struct Environment;
struct FileObject;

// One parsed item. A symbol is represented by its name's text node.
struct RNode {
    int32_t type = 0;           // R's type code (namespaces: 16, external pointers 22 ...)
    int32_t levels = 0;         // the levels bits of the flags word (string encoding flags)
    RNode *tag = nullptr;       // pair-list cells: the tag (a symbol's text node)
    RNode *attributes = nullptr;  // a pair list: tag = attribute name, car = value
    RNode *car = nullptr;
    RNode *cdr = nullptr;
    RNode *enclosure = nullptr;  // environments
    RNode *frame = nullptr;
    std::vector<RNode *> items;   // string, generic and expression vectors
    std::vector<int32_t> ints;    // logical and integer vectors
    std::vector<double> doubles;  // double vectors
    std::vector<uint8_t> bytes;   // raw vectors
    // Character strings: the text in UTF-8. String vectors read from the stream keep their
    // elements here too, back to back, each followed by a NUL; `ends` holds where each element
    // ends (bit 63: R's NA string), so a vector of a million strings is one node.
    std::string text;
    std::vector<uint64_t> ends;
    bool packed = false;          // a string vector whose elements are in text and ends
    bool na_string = false;       // R's NA string
    // ALTREP vectors kept in their compact form: elements are computed, never stored.
    RCompact compact = RCompact::none;
    double seq_start = 0;         // compact sequences: n, start and step
    double seq_step = 0;
    RNode *deferred = nullptr;    // deferred strings: the number vector the text is made from
    int32_t scipen = 0;           // deferred strings: R's scipen when the vector was made
    int64_t length = 0;           // number of elements (computed ones included)
};

// The serialization stream of one file: the parser's state and every node it made.
// How R compressed the file (save() and saveRDS() offer all three).
enum class RCompression : uint8_t { none, gzip, bzip2, xz };

struct RParser {
    Environment *env = nullptr;
    FileObject *file = nullptr;
    int32_t magic = 0;         // RMagic code of the first bytes
    int32_t form = 0;          // RStreamForm
    int32_t version = 0;       // serialization version, 2 or 3
    std::string native_encoding;  // version 3: the writer's native encoding name
    int32_t depth = 0;
    int32_t pushed_back = -1;  // ASCII string reader: one character returned to the stream
    std::deque<RNode> nodes;
    std::vector<RNode *> references;
    RNode *root = nullptr;

    // The byte source: the file, through its decompressor when R compressed it.
    struct Source;
    std::unique_ptr<Source> source;
    bool gzip = false;

    // Unflagged version-3 strings in the native encoding go through this converter (opened once).
    void *native_converter = nullptr;
    bool native_converter_tried = false;
    // Where unflagged strings come from when not the native encoding (the user's input encoding).
    std::string unknown_encoding;
    bool unknown_is_native = true;
    // Bytes of texts that were no UTF-8 character (each read as '?').
    int64_t invalid_bytes = 0;

    RParser();
    ~RParser();
    RParser(const RParser &) = delete;
    RParser &operator=(const RParser &) = delete;
};

// Reads the first bytes of parser.file (already open and at its start) and classifies them:
// sets parser.magic (and parser.gzip). Answers the magic code.
int32_t rda_detect_format(RParser &parser);
// Parses the stream after the magic: the format line (workspaces), the header and the root item.
// 0 with parser.root set (possibly null for an empty object), or the parser's code.
int32_t rda_parse_stream(RParser &parser);

// Element access. For element index of a vector node: the kind of value and whether it is
// missing. Text elements of deferred strings are formatted into `scratch` (at least 64 bytes).
struct RElement {
    bool present = false;   // false past the end, or for node types without elements
    bool missing = false;
    int32_t integer = 0;
    double number = 0;
    uint8_t byte = 0;
    const char *text = nullptr;
    int32_t text_length = 0;
};
// A text element is missing when it is R's NA string (the two letters "NA" are a text like any
// other, as R keeps them) or empty.
RElement rda_vector_element(const RNode *node, int64_t index, char *scratch);
// The number of elements of a vector node (0 for none).
int64_t rda_vector_length(const RNode *node);

// The attribute pair-list cell named `name` of a node; a workspace cell finds its object's
// attributes (the search goes on through the car). Null when absent.
const RNode *rda_find_attribute(const RNode *node, const char *name);
// The value of an attribute (the car of the cell above), or null.
const RNode *rda_attribute_value(const RNode *node, const char *name);

// R's as.character of a double with 15 significant digits ("1e+05", "123456", "1e-04"), into
// buffer (at least 32 bytes); answers the length.
int rda_format_double(double value, int scipen, char *buffer);

}  // namespace kr
