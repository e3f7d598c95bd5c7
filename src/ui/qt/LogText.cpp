// The log view's text, held once, with its line index: memory grown by
// remapping rather than copying, and no line costing more than its segment.
#include "ui/qt/LogText.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace tunnelry::platform {

// The array alone owns its mapping (copying is deleted), so unmapping here happens once; after a
// clear() there is nothing left to unmap.
template <typename T>
MappedArray<T>::~MappedArray()
{
    clear();
}

template <typename T>
void MappedArray<T>::clear()
{
    // munmap takes the whole mapped length, not the part in use. Resetting all three fields lets a
    // later append() start again with a fresh mapping.
    if (data_ != nullptr)
        ::munmap(data_, mappedBytes_);
    data_ = nullptr;
    size_ = 0;
    mappedBytes_ = 0;
}

// Appends by copying behind the items held, after growing the mapping if needed. Growth may move
// the memory, so pointers from data() or back() end here, and items must not point into this
// array.
template <typename T>
void MappedArray<T>::append(const T* items, std::size_t count)
{
    const std::size_t needed = (size_ + count) * sizeof(T);
    if (needed > mappedBytes_) {
        static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        // Sizes double from at least 16 pages, so many small appends cause few remaps. With
        // 4096-byte pages the first mapping is 65536 bytes; needing 70000 makes it 131072.
        std::size_t bytes = std::max<std::size_t>(mappedBytes_, 16 * page);
        while (bytes < needed)
            bytes *= 2;
        void* grown = data_ == nullptr
                          ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : ::mremap(data_, mappedBytes_, bytes, MREMAP_MAYMOVE);
        // The fields are still unassigned here and a failed mremap leaves the old mapping in
        // place, so after the exception the array holds what it held before.
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        mappedBytes_ = bytes;
    }
    // An empty append may come with null pointers, which memcpy does not allow even for zero
    // bytes.
    if (count > 0)
        std::memcpy(data_ + size_, items, count * sizeof(T));
    size_ += count;
}

// The member functions are defined in this source file, so other files can link only against the
// types instantiated here. Items are moved as raw bytes, so a type added here must be trivially
// copyable.
template class MappedArray<char>;
template class MappedArray<LogText::Segment>;

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte)
{
    // Continuation bytes have the form 10xxxxxx: 0xAC & 0xC0 is 0x80, while a lead byte such as
    // 0xE2 gives 0xC0.
    return (byte & 0xC0) == 0x80;
}

// Calls sink(code point, byte offset) for each character of the bytes; a
// byte that does not belong to a well-formed UTF-8 sequence is one U+FFFD.
// With leaveUnfinished, a well-formed but unfinished sequence at the end is
// left out.
template <typename Sink>
void decode(std::string_view bytes, bool leaveUnfinished, Sink&& sink)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            sink(char32_t(lead), i);
            ++i;
            continue;
        }
        // Stays 0 for bytes that cannot begin a sequence: 0x80 to 0xC1 and 0xF5 to 0xFF.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The narrowed ranges shut out overlong forms (after 0xE0 and 0xF0), surrogates (after
            // 0xED) and code points above U+10FFFF (after 0xF4).
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        bool wellFormed = length > 0;
        bool unfinished = false;
        // The mask keeps the lead's payload bits. For E2 82 AC it leaves 2; the next bytes add six
        // bits each, giving 0x82 and then 0x20AC.
        char32_t code = lead & (0x7F >> length);
        for (int k = 1; wellFormed && k < length; ++k) {
            // Reached only while the bytes so far fit, so a sequence with a wrong byte counts as
            // malformed, not unfinished, even at the end.
            if (i + std::size_t(k) >= size) {
                unfinished = true;
                break;
            }
            const unsigned char next = data[i + std::size_t(k)];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                wellFormed = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (wellFormed && unfinished && leaveUnfinished)
            return;
        // Only one byte is consumed, so the bytes after it are tried afresh: E2 82 41 gives two
        // U+FFFD and then "A".
        if (!wellFormed || unfinished) {
            sink(char32_t(kReplacement), i);
            ++i;
            continue;
        }
        sink(code, i);
        i += std::size_t(length);
    }
}

bool isAscii(std::string_view bytes)
{
    // ORs all bytes together and tests the top bits once at the end, eight bytes at a time; memcpy
    // allows reading a word at any alignment.
    std::size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        high |= word;
    }
    for (; i < bytes.size(); ++i)
        high |= static_cast<unsigned char>(bytes[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

std::uint64_t unitCount(std::string_view bytes, bool leaveUnfinished)
{
    // In ASCII each byte is one unit, which spares decoding. Otherwise a code point from 0x10000
    // up counts as two, its surrogate pair.
    if (isAscii(bytes))
        return bytes.size();
    std::uint64_t units = 0;
    decode(bytes, leaveUnfinished, [&](char32_t code, std::size_t) { units += code >= 0x10000 ? 2 : 1; });
    return units;
}

void appendDecoded(QString& text, std::string_view bytes, bool leaveUnfinished,
                   std::vector<std::uint32_t>* offsets = nullptr)
{
    // Offsets stay parallel to the units added: both halves of a surrogate pair get their
    // character's first byte. They never decrease, so they can be searched by bisection.
    decode(bytes, leaveUnfinished, [&](char32_t code, std::size_t at) {
        if (code >= 0x10000) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
            if (offsets != nullptr)
                offsets->insert(offsets->end(), 2, std::uint32_t(at));
        } else {
            text += QChar(char16_t(code));
            if (offsets != nullptr)
                offsets->push_back(std::uint32_t(at));
        }
    });
}

}  // namespace

LogText::LogText()
{
    clear();
}

void LogText::clear()
{
    bytes_.clear();
    segments_.clear();
    // There is at least one segment even for empty text, so the last segment can be used without a
    // check.
    segments_.push_back(Segment{0, 0});
}

std::size_t LogText::segmentEnd(std::size_t i) const
{
    return isLast(i) ? size() : std::size_t(segments_[i + 1].byteStart);
}

std::size_t LogText::contentEnd(std::size_t i) const
{
    const std::size_t start = segments_[i].byteStart;
    std::size_t end = segmentEnd(i);
    const char* data = bytes_.data();
    // Line feed first, then carriage return, so "ab\r\n" loses both. The start check keeps an
    // empty segment from reaching into the one before.
    if (end > start && data[end - 1] == '\n')
        --end;
    if (end > start && data[end - 1] == '\r')
        --end;
    return end;
}

// Ends the open last segment at next and opens a new one there. The bytes must be in bytes_
// already, since the closed segment's units are counted from them.
void LogText::closeSegment(std::size_t next)
{
    const std::size_t i = segments_.size() - 1;
    const std::size_t start = segments_[i].byteStart;
    const std::size_t end = next;
    // contentEnd(i) as it stands once the next segment begins at next.
    std::size_t content = end;
    if (content > start && bytes_.data()[content - 1] == '\n')
        --content;
    if (content > start && bytes_.data()[content - 1] == '\r')
        --content;
    const bool endsLine = content != end;
    // A line end is one unit whichever form it has: "ab\r\n" at the start of the text makes the
    // next segment {4, 3}. A piece of a long line has no line end and adds none.
    const std::uint64_t units = unitCount({bytes_.data() + start, content - start}, false) + (endsLine ? 1 : 0);
    segments_.push_back(Segment{next, segments_[i].charStart + units});
}

void LogText::append(std::string_view more)
{
    if (more.empty())
        return;
    const std::size_t from = size();
    // A carriage return that ended the text began a line; the line feed
    // that follows it now belongs to that line end.
    const bool lineFeedAfterReturn = from > 0 && bytes_.data()[from - 1] == '\r' && more.front() == '\n';
    bytes_.append(more.data(), more.size());
    // Taken after the append, which may have moved the bytes.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::size_t size = bytes_.size();
    std::size_t p = from;
    if (lineFeedAfterReturn) {
        // The last segment is empty here and moves past the line feed. Its charStart stays,
        // because the carriage return was already counted as one line end.
        segments_.back().byteStart += 1;
        ++p;
    }
    while (p < size) {
        // The common line: its line feed within reach, no carriage return before it.
        const void* feed = std::memchr(data + p, '\n', size - p);
        const std::size_t stop = feed != nullptr ? std::size_t(static_cast<const unsigned char*>(feed) - data) + 1 : size;
        // The length runs from the segment's start, which may lie in an earlier append. Only new
        // bytes need the search for a carriage return, as an earlier one has already closed its
        // segment.
        if (feed != nullptr && stop - 1 - segments_.back().byteStart <= kLongestSegment &&
            std::memchr(data + p, '\r', stop - 1 - p) == nullptr) {
            closeSegment(stop);
            p = stop;
            continue;
        }
        // Byte by byte for the rest: carriage returns, long lines and an unfinished last line. A
        // cut waits at most three bytes for a character to begin, as no sequence has more than
        // three continuation bytes, so a piece holds at most 4099 bytes before its line end.
        for (; p < stop; ++p) {
            const unsigned char c = data[p];
            if (c == '\n') {
                closeSegment(p + 1);
            } else if (c == '\r') {
                // A return before a line feed leaves the closing to the feed. One at the very end
                // closes at once, and the next append adjusts that if it begins with a line feed.
                if (p + 1 == size || data[p + 1] != '\n')
                    closeSegment(p + 1);
            } else if (p - segments_.back().byteStart >= kLongestSegment &&
                       (!isContinuation(c) ||
                        (isContinuation(data[p - 1]) && isContinuation(data[p - 2]) && isContinuation(data[p - 3])))) {
                // Never inside a well-formed sequence, so each piece decodes
                // on its own as it does within the line.
                closeSegment(p);
            }
        }
    }
}

std::size_t LogText::segmentOfByte(std::size_t byte) const
{
    const Segment* begin = segments_.data();
    const Segment* end = begin + segments_.size();
    // Finds the first segment that begins after the byte; the one before it holds the byte. A byte
    // at or past the text's end gives the last segment.
    const Segment* at = std::upper_bound(begin, end, std::uint64_t(byte),
                                         [](std::uint64_t b, const Segment& s) { return b < s.byteStart; });
    return at == begin ? 0 : std::size_t(at - begin - 1);
}

std::size_t LogText::segmentOfChar(std::uint64_t offset) const
{
    const Segment* begin = segments_.data();
    const Segment* end = begin + segments_.size();
    // A line end's unit belongs to the line it ends: in "ab\ncd" offset 2 gives segment 0 and
    // offset 3 gives segment 1.
    const Segment* at = std::upper_bound(begin, end, offset,
                                         [](std::uint64_t c, const Segment& s) { return c < s.charStart; });
    return at == begin ? 0 : std::size_t(at - begin - 1);
}

QString LogText::shownSegment(std::size_t i, std::vector<std::uint32_t>* offsets) const
{
    const std::size_t start = segments_[i].byteStart;
    const std::size_t end = contentEnd(i);
    QString text;
    if (offsets != nullptr) {
        offsets->clear();
        // No character has more units than bytes, so this is room enough with the closing entry.
        // "é" followed by "x" gives the offsets 0, 2, 3.
        offsets->reserve(end - start + 1);
    }
    appendDecoded(text, {bytes_.data() + start, end - start}, isLast(i), offsets);
    if (offsets != nullptr)
        offsets->push_back(std::uint32_t(end - start));
    return text;
}

QString LogText::shownText(std::size_t from, std::size_t to) const
{
    QString text;
    to = std::min(to, size());
    if (from >= to)
        return text;
    for (std::size_t i = segmentOfByte(from); i < segments_.size() && segments_[i].byteStart < to; ++i) {
        const std::size_t start = std::max<std::size_t>(from, segments_[i].byteStart);
        const std::size_t content = contentEnd(i);
        const std::size_t end = std::min(to, content);
        if (start < end)
            appendDecoded(text, {bytes_.data() + start, end - start}, end == size());
        // Adds one line feed if the line end begins within the range. A range that starts between
        // a carriage return and its line feed gets none.
        if (content < segmentEnd(i) && start <= content && content < to)
            text += u'\n';
    }
    return text;
}

std::uint64_t LogText::charCount() const
{
    // Only the last segment is decoded, since charStart sums up all before it. It never holds a
    // line end, so its bytes are counted to the end.
    const std::size_t last = segments_.size() - 1;
    const std::size_t start = segments_[last].byteStart;
    return segments_[last].charStart + unitCount({bytes_.data() + start, size() - start}, true);
}

std::uint64_t LogText::charOffsetOfByte(std::size_t byte) const
{
    const std::size_t i = segmentOfByte(byte);
    const std::size_t start = segments_[i].byteStart;
    // A byte within a line end counts as the line end's start: byte 3 of "ab\r\n" gives offset 2.
    const std::size_t end = std::min(byte, contentEnd(i));
    if (byte > start && byte >= segmentEnd(i) && !isLast(i))
        return segments_[i + 1].charStart;
    // Bytes that follow the end decide a sequence that the end leaves open.
    return segments_[i].charStart + (end > start ? unitCount({bytes_.data() + start, end - start}, end == size()) : 0);
}

std::size_t LogText::byteOfCharOffset(std::uint64_t offset) const
{
    const std::size_t i = segmentOfChar(offset);
    std::vector<std::uint32_t> offsets;
    shownSegment(i, &offsets);
    const std::uint64_t local = offset - segments_[i].charStart;
    // The closing entry serves the line end's unit, and the second half of a surrogate pair gives
    // its character's first byte. Offsets past the shown text fall through to the segment's end.
    if (local < offsets.size())
        return segments_[i].byteStart + offsets[std::size_t(local)];
    return segmentEnd(i);
}

}  // namespace tunnelry::platform
