/*
 * Frames one connection's bytes with a state machine that feed drives: scanGap walks blanks,
 * comments and plain text between requests; scanByte tracks strings, comments and depth inside a
 * brace or bracket value while feed copies its bytes into value_; and in kSkipping scanByte runs
 * alone over the rest of an over-limit value. All scan state persists between calls, so anything
 * split across receives resumes where it stopped. flush gives up what is open after the quiet
 * time, and reset returns every field to a new connection's state.
 */
#include "service/request_framer.h"

#include <algorithm>
#include <utility>

namespace {

// NUL counts as a blank, so NUL bytes between requests are skipped and never start text.
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\0';
}

// Hands out `prefix` and data[0..length) up to the first NUL as one request.
void hand_out_text(const char* prefix, const char* data, std::size_t length,
                   std::vector<RequestFramer::Item>* out) {
  // With no NUL in the range, the text runs to the end of the receive.
  const char* end = std::find(data, data + length, '\0');
  RequestFramer::Item item;
  item.text.assign(prefix);
  item.text.append(data, static_cast<std::size_t>(end - data));
  out->push_back(std::move(item));
}

}  // namespace

bool RequestFramer::scanByte(char c) {
  Scan& s = scan_;
  if (s.lineComment) {
    if (c == '\n') s.lineComment = false;
    s.prev = c;
    return false;
  }
  if (s.blockComment) {
    if (s.prev == '*' && c == '/') {
      s.blockComment = false;
      s.prev = 0;
    } else {
      s.prev = c;
    }
    return false;
  }
  if (s.inString) {
    if (s.escape) {
      s.escape = false;
    } else if (c == '\\') {
      s.escape = true;
    } else if (c == '"') {
      s.inString = false;
      s.last = c;
    }
    s.prev = c;
    return false;
  }
  if (s.prev == '/' && c == '*') {
    s.blockComment = true;
    s.prev = 0;  // so that "/*/" does not close the comment
    return false;
  }
  if (s.prev == '/' && c == '/') {
    s.lineComment = true;
    s.prev = 0;
    return false;
  }
  s.prev = c;
  if (c == '"') {
    s.inString = true;
  } else if (c == '{' || c == '[') {
    ++s.depth;
    ++s.values;
    s.last = c;
  } else if (c == '}' || c == ']') {
    s.last = c;
    // Only the outermost close completes: "{[]}" goes to depth 1, 2, 1 and then 0 on "}".
    return --s.depth <= 0;
  } else if (c != '/' && !is_separator(c)) {
    // Since values starts at 1, "[1,2]" counts 1 + 1 for "[" + 1 for "," = 3, its three values.
    if (c == ',') ++s.values;
    // Not a "/": it may begin a comment, and after a comment may come
    // what could come before it.
    s.last = c;
  }
  return false;
}

bool RequestFramer::beginsNextRequest(const char* data, std::size_t length) const {
  const Scan& s = scan_;
  if (s.inString || s.lineComment || s.blockComment) return false;
  if (s.last == ':' || s.last == ',' || s.last == '[') return false;
  std::size_t i = 0;
  while (i < length && is_separator(data[i])) ++i;
  return i < length && (data[i] == '{' || data[i] == '[');
}

void RequestFramer::giveUpValue(Item::Cut cut, std::vector<Item>* out) {
  Item item;
  item.unfinished = true;
  item.cut = cut;
  item.text.swap(value_);
  out->push_back(std::move(item));
  reset();
}

void RequestFramer::countOpen(std::vector<Item>* out) {
  if (openReported_) return;
  // The opening "/" is counted too, so the report comes on the 524288th byte of the comment; later
  // bytes return early.
  if (++openBytes_ >= kMaxRequest) {
    openReported_ = true;  // the rest of the comment is skipped unreported
    Item item;
    item.oversized = true;
    out->push_back(std::move(item));
  }
}

void RequestFramer::scanGap(const char* data, std::size_t length, std::size_t* at,
                            bool afterValue, std::vector<Item>* out) {
  std::size_t i = *at;
  while (i < length) {
    const char c = data[i];
    switch (gap_) {
      case kBlank:
        if (is_separator(c)) {
          ++i;
        } else if (c == '/') {
          gap_ = kSlash;
          // Kept because the choice between comment and text may fall in the next receive, whose
          // afterValue starts false.
          slashAfterValue_ = afterValue;
          openBytes_ = 0;
          openReported_ = false;
          ++i;
          countOpen(out);
        } else if (c == '{' || c == '[') {
          mode_ = kValue;
          // The brace is left unconsumed, so the kValue loop scans it and keeps it in value_.
          scan_ = Scan();
          *at = i;
          return;
        } else {
          // Text after a value completed in this receive is dropped; otherwise it is one request.
          if (!afterValue) hand_out_text("", data + i, length - i, out);
          *at = length;  // the rest of the receive went with the text
          return;
        }
        break;
      case kSlash:
        if (c == '*' || c == '/') {
          gap_ = c == '*' ? kBlockComment : kLineComment;
          ++i;
          countOpen(out);
        } else {
          gap_ = kBlank;  // the "/" was text
          // "/x" becomes the request "/x"; a "/" that followed a value is dropped with the rest.
          if (!afterValue && !slashAfterValue_) hand_out_text("/", data + i, length - i, out);
          *at = length;
          return;
        }
        break;
      case kLineComment:
        ++i;
        if (c == '\n') {
          gap_ = kBlank;
        } else {
          countOpen(out);
        }
        break;
      case kBlockComment:
        ++i;
        if (c == '*') gap_ = kBlockStar;
        countOpen(out);
        break;
      case kBlockStar:
        ++i;
        if (c == '/') {
          gap_ = kBlank;
        } else {
          if (c != '*') gap_ = kBlockComment;
          countOpen(out);
        }
        break;
    }
  }
  *at = i;
}

void RequestFramer::feed(const char* data, std::size_t length, std::vector<Item>* out) {
  if (mode_ == kValue && beginsNextRequest(data, length)) {
    giveUpValue(Item::kNextRequest, out);
  }
  bool afterValue = false;  // a value was completed earlier in this receive
  std::size_t at = 0;
  while (at < length) {
    switch (mode_) {
      case kGap:
        scanGap(data, length, &at, afterValue, out);
        break;
      case kSkipping:
        while (at < length) {
          // Nothing is kept while skipping; scanByte only tracks depth to find where the oversized
          // value ends.
          if (scanByte(data[at++])) {
            mode_ = kGap;
            afterValue = true;
            break;
          }
        }
        break;
      case kValue: {
        const std::size_t start = at;
        bool complete = false;
        // Stops after the byte that brings the held size to kMaxRequest or the count past
        // kMaxValues, and the rest of the receive is then left for kSkipping.
        while (at < length && !complete && value_.size() + (at - start) < kMaxRequest &&
               scan_.values <= kMaxValues) {
          complete = scanByte(data[at++]);
        }
        const std::size_t needed = value_.size() + (at - start);
        if (needed > value_.capacity()) {
          // Grow as usual, but never past the cap.
          value_.reserve(std::min(std::max(needed, 2 * value_.capacity()), kMaxRequest));
        }
        value_.append(data + start, at - start);
        if (complete) {
          Item item;
          item.text.swap(value_);
          item.values = scan_.values;
          out->push_back(std::move(item));
          mode_ = kGap;
          afterValue = true;
        } else if (value_.size() >= kMaxRequest || scan_.values > kMaxValues) {
          Item item;
          // A value past both limits is reported as crowded.
          if (scan_.values > kMaxValues) {
            item.crowded = true;
          } else {
            item.oversized = true;
          }
          out->push_back(std::move(item));
          // Swapping with an empty string releases the capacity, which clear need not release.
          std::string().swap(value_);
          mode_ = kSkipping;
        }
        break;
      }
    }
  }
}

void RequestFramer::flush(std::vector<Item>* out) {
  if (mode_ == kValue) {
    giveUpValue(Item::kQuietTime, out);
  } else if (mode_ == kGap && gap_ == kSlash && !slashAfterValue_) {
    Item item;
    item.text = "/";
    out->push_back(std::move(item));
  }
  reset();
}

bool RequestFramer::waiting() const { return mode_ != kGap || gap_ != kBlank; }

void RequestFramer::reset() {
  mode_ = kGap;
  gap_ = kBlank;
  openBytes_ = 0;
  openReported_ = false;
  slashAfterValue_ = false;
  std::string().swap(value_);
  scan_ = Scan();
}
