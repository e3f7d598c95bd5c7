// Kept apart from a stock text document, which copied the whole text as it
// grew: this one holds the bytes once and bounds what any line costs to find
// and to show.
//
// The log view's text: the bytes exactly as set and appended, held once, and
// an index of where each of its lines begins, so that an append costs the
// appended bytes whatever the text holds already, and showing a line costs
// that line. Lines end at a line feed, a carriage return and line feed, or a
// lone carriage return; a line longer than kLongestSegment bytes is indexed
// in pieces, so that no piece costs more than that to show.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunnelry::platform {

// A growing array of plain items in memory mapped for it alone, grown by
// remapping: growing never copies the items, and the memory beyond them
// takes no room until it is written.
template <typename T>
class MappedArray {
public:
    MappedArray() = default;
    ~MappedArray();
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;

    void append(const T* items, std::size_t count);
    void push_back(const T& item) { append(&item, 1); }
    // Gives the memory back.
    void clear();
    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& back() { return data_[size_ - 1]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mappedBytes_ = 0;
};

class LogText {
public:
    static constexpr std::size_t kLongestSegment = 4096;

    // Where a segment (a line, or a piece of a long line) begins, in bytes
    // and in the UTF-16 units of the shown text.
    struct Segment {
        std::uint64_t byteStart;
        std::uint64_t charStart;
    };

    LogText();
    void clear();
    void append(std::string_view bytes);

    std::string_view bytes() const { return {bytes_.data(), bytes_.size()}; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t segmentCount() const { return segments_.size(); }
    const Segment& segment(std::size_t i) const { return segments_[i]; }
    // Where segment i's next one begins (the text's end for the last).
    std::size_t segmentEnd(std::size_t i) const;
    // Where segment i's shown characters end: before its line end, if any.
    std::size_t contentEnd(std::size_t i) const;
    bool isLast(std::size_t i) const { return i + 1 == segments_.size(); }
    std::size_t segmentOfByte(std::size_t byte) const;
    std::size_t segmentOfChar(std::uint64_t offset) const;

    // Segment i's characters as shown, without its line end; offsets, if
    // given, receives each UTF-16 unit's byte within the segment, and the
    // segment's shown length last.
    QString shownSegment(std::size_t i, std::vector<std::uint32_t>* offsets = nullptr) const;
    // The shown text between two bytes that begin characters: each line end
    // a line feed, each byte that is not UTF-8 U+FFFD, and an unfinished
    // sequence at the very end left out (the next append may finish it).
    QString shownText(std::size_t from, std::size_t to) const;
    QString shownText() const { return shownText(0, size()); }
    // The length of the shown text in UTF-16 units.
    std::uint64_t charCount() const;
    std::uint64_t charOffsetOfByte(std::size_t byte) const;
    std::size_t byteOfCharOffset(std::uint64_t offset) const;

private:
    void closeSegment(std::size_t next);

    MappedArray<char> bytes_;
    MappedArray<Segment> segments_;
};

}  // namespace tunnelry::platform
