// A slip's lines as whole texts.
#include "slip_cleaning/files/slip_lines.hpp"

namespace slip_cleaning {

namespace {

// Gathers the decoded lines.
class LineCollector : public LineVisitor {
  public:
    // Keeps a reference, so the list must outlive the collector.
    explicit LineCollector(SlipLines& lines) : lines_(lines) {}

    // Appends, so a line may arrive in several pieces; the units are copied and need not outlive
    // the call.
    void lineText(const char16_t* units, std::size_t count) override {
        current_.append(units, count);
    }
    void lineEnd() override {
        // A moved-from string has an unspecified value, so it is cleared before the next line's
        // text is appended.
        lines_.push_back(std::move(current_));
        current_.clear();
    }

  private:
    SlipLines& lines_;
    std::u16string current_;
};

} // namespace

SlipLines decodeSlipLines(const ByteSource& source) {
    SlipLines lines;
    LineCollector collector(lines);
    // The encoding is settled before the first line is decoded.
    decodeSlipStream(source, detectStreamEncoding(source), collector);
    return lines;
}

SlipLines decodeSlipLines(std::span<const std::byte> bytes) {
    // The source only views the caller's bytes, while the returned lines own their text.
    const MemoryByteSource source(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return decodeSlipLines(source);
}

} // namespace slip_cleaning
