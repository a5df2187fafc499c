// The XML of Excel 2007 parts as a stream of events, from either of two readers:
//   - XmlScanner, this module's own strict reader for documents in UTF-8, which reads a part from
//     memory or block by block as the archive inflates it, and
//   - the XML library's text reader (loaded at run time), for whatever the scanner leaves to it.
// Both give the same events for the same bytes, or both refuse them: elements with their local
// names (the part after the first colon, so that prefixed SpreadsheetML reads too) and attributes
// (namespace declarations and other attributes whose names begin with "xmlns" left out), ends of
// elements, and character data with the references replaced. An empty element (<v/>) has no end
// event. Comments and processing instructions give none.
//
// The scanner reads nothing outside the part: a document type declaration, an encoding other than
// UTF-8 or anything unusual before the root element makes it hand the whole part to the library
// (which loads no external entity and uses no network) before it has sent a single event. From the
// root element on it checks what the library checks and refuses what the library refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kr {

struct XmlAttribute {
    std::string_view name;   // local name
    std::string_view value;  // references replaced, white space normalised
};

class XmlEvents {
public:
    virtual void element(std::string_view name, const XmlAttribute *attributes, size_t count, bool empty) = 0;
    virtual void end_element(std::string_view name) = 0;
    // Character data inside the root element, in one or more pieces (an empty CDATA section gives
    // one empty piece, as the library's reader reports it).
    virtual void text(std::string_view text) = 0;

protected:
    ~XmlEvents() = default;
};

// Reads up to length bytes into buffer: the count, 0 at the end, below 0 on failure.
using XmlReadFn = int (*)(void *context, char *buffer, int length);

enum class XmlScanResult {
    Done,          // the whole document, well-formed
    Malformed,     // refused; events may have been sent
    ReadFailed,    // the read function failed
    NeedsLibrary,  // left to the XML library; no event was sent
};

class XmlScanner {
public:
    static constexpr size_t kBlock = 262144;
    // A part read block by block; block is the first size of the buffer (it grows only for a tag
    // longer than itself).
    XmlScanner(XmlReadFn read, void *context, size_t block = kBlock);
    // A part in memory, read in place.
    XmlScanner(const char *data, size_t size);

    XmlScanResult run(XmlEvents &events);

private:
    enum class Step { Ok, Need, Bad };
    struct RawAttribute {
        size_t name_at, name_size, value_at, value_size;
        bool decoded;  // value in values_ rather than in the window
    };

    bool more();
    Step prolog_item(XmlEvents &events, bool &root);
    Step declaration(size_t &at);
    Step content_item(XmlEvents &events);
    Step text(XmlEvents &events);
    Step start_tag(XmlEvents &events);
    Step end_tag(XmlEvents &events);
    Step comment();
    Step instruction();
    Step cdata(XmlEvents &events);
    Step name(size_t at, size_t &end, bool qualified) const;
    Step attribute_value(size_t at, char quote, size_t &end, RawAttribute &a);
    Step reference(size_t at, size_t &end, char *out, size_t &out_size) const;
    bool unique_attributes();
    bool count_data(size_t n);

    const char *data_ = nullptr;  // the window: bytes [0, size_) of the part read so far and kept
    size_t size_ = 0;
    size_t at_ = 0;  // next byte to read in the window
    std::vector<char> buffer_;
    XmlReadFn read_ = nullptr;
    void *context_ = nullptr;
    bool end_ = false, failed_ = false, started_ = false;
    size_t depth_ = 0;
    size_t data_run_ = 0;  // bytes of character data since the last tag, comment or instruction
    std::string open_;     // the qualified names of the open elements, one after another
    std::vector<size_t> open_at_;
    std::vector<RawAttribute> raw_;
    std::vector<XmlAttribute> attributes_;
    std::string values_;
    std::vector<std::pair<int, std::string_view>> keys_;
};

// Cell texts of a workbook (ST_Xstring) carry the UTF-16 code units XML cannot hold, or that the
// writer chose to escape, as "_xHHHH_" (four hex digits of either case): Excel writes a carriage
// return as _x000D_, and a literal "_x" sequence as _x005F_ followed by the rest. Decodes them in
// place (a pair of surrogates becomes one character, a lone surrogate U+FFFD, a zero unit is
// dropped) and answers the new length; any other text is left as it stands.
size_t xlsx_unescape(char *text, size_t n);
// Whether text[i] begins such an escape: a writer puts "_x005F_" before it to keep it a text.
bool xlsx_escape_at(const char *text, size_t n, size_t i);

// The XML library's text reader over a part, without network access or external entities, its
// messages kept from the standard error stream. Null when the library could not make one.
class XmlLibraryReader {
public:
    XmlLibraryReader() = default;
    XmlLibraryReader(const XmlLibraryReader &) = delete;
    XmlLibraryReader &operator=(const XmlLibraryReader &) = delete;
    ~XmlLibraryReader();
    static XmlLibraryReader over_memory(const char *data, size_t size);
    static XmlLibraryReader over_reads(XmlReadFn read, void *context);
    XmlLibraryReader(XmlLibraryReader &&other) noexcept : reader_(other.reader_) { other.reader_ = nullptr; }
    XmlLibraryReader &operator=(XmlLibraryReader &&other) noexcept {
        std::swap(reader_, other.reader_);
        return *this;
    }

    void *get() const { return reader_; }
    // Sends the events of the rest of the document: true at its end, false when the library
    // reports an error.
    bool run(XmlEvents &events);

private:
    void *reader_ = nullptr;
    std::string values_;
    std::vector<XmlAttribute> attributes_;
    std::vector<size_t> value_at_;
};

}  // namespace kr
