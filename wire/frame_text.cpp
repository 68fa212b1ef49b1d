// One line per frame (see frame_text.h).
#include "wire/frame_text.h"

#include <iomanip>
#include <sstream>

namespace orvell::msg_svc::wire {

namespace {

// Bytes below 0x20 and 0x7f as \xNN; everything else, UTF-8 included, as it is.
void putVisible(std::ostream& out, const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const char c : text) {
    // Plain char may be signed, and then a UTF-8 byte such as 0xc3 would be negative, compare
    // below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // One hex digit for each half of the byte: 0x1b gives hex[1] and hex[11] and prints as \x1b.
      out << "\\x" << hex[byte >> 4] << hex[byte & 0xf];
    } else {
      out << c;
    }
  }
}

void putQuoted(std::ostream& out, const char* label, const std::string& text) {
  out << "  " << label << " \"";
  putVisible(out, text);
  out << '"';
}

}  // namespace

std::string describe(const framing::Frame& frame) {
  std::ostringstream out;
  // The width holds for the next item only, so the type name is padded to eight columns and the
  // ids after it are not.
  out << "frame " << frame.frameIndex() << "  " << std::left << std::setw(8) << framing::toString(frame.type())
      << " stream " << frame.streamId() << "  message " << frame.messageID;
  if (const auto* start = dynamic_cast<const framing::StartMessage*>(&frame)) {
    putQuoted(out, "tag", start->tag());
    if (!start->startText().empty()) putQuoted(out, "text", start->startText());
  } else if (const auto* end = dynamic_cast<const framing::EndMessage*>(&frame)) {
    out << "  (frames before it: " << end->frameIndex() << ")";
    putQuoted(out, "name", end->tag());
  } else if (const auto* tagged = dynamic_cast<const framing::TaggedFrame*>(&frame)) {
    if (!tagged->tag().empty()) putQuoted(out, "tag", tagged->tag());
    // Payload text goes out unquoted after the tag; a tagged frame that is not a StringFrame ends
    // its line with the tag.
    if (const auto* text = dynamic_cast<const framing::StringFrame*>(&frame)) {
      out << "  ";
      putVisible(out, text->dataString());
    }
  }
  return out.str();
}

}  // namespace orvell::msg_svc::wire
