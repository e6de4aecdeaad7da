// RequestFramer: cuts the byte stream of one POS connection into requests.
//
// POS programs write through ordinary buffered streams, so a request may
// arrive in several TCP segments and several requests in one. The framer
// hands out whole requests:
//  - blanks, NUL bytes and comments between requests are skipped;
//  - text that begins with "{" or "[" is one request once that JSON value is
//    complete (strings, escapes, comments and nesting are tracked);
//  - text that begins with anything else is one request at once, up to the
//    first NUL byte of what has been received (so "hello" is answered with
//    the format error at once);
//  - text that follows a complete value in the same receive and cannot
//    begin another object or array is dropped.
//
// A value left open by a broken request must not swallow the requests
// after it. A receive that begins (after blanks) with "{" or "[" while a
// value is open starts a new request when JSON shows that the value held
// cannot go on with it: outside strings and comments, a nested value may
// only follow ":", "," or "[", so when the last significant byte held is
// anything else (a closing quote, a digit or literal, "{", "}" or "]") the
// value held is handed out at once as unfinished and the receive is
// scanned as the start of a new request. Where the value
// could go on (after ":", "," or "[", inside a string or a comment) nothing
// is cut and the quiet time decides as before. Inside one receive nothing
// is cut: what a POS wrote at once stays one request.
//
// Limits, so that no stream can cost a connection more than a request:
//  - Every byte the framer holds open counts against kMaxRequest: the bytes
//    of a value not complete yet, or of a comment between requests not
//    ended yet (from its "/"). Blanks and ended comments are dropped as they
//    pass and cost nothing; the bytes of an open comment are not kept. A
//    value or comment that reaches kMaxRequest bytes still open is reported
//    once as oversized and the rest of it is skipped without being kept; the
//    connection stays usable.
//  - A value may hold at most kMaxValues JSON values (see below); one that
//    reaches more while still open is reported once as crowded and the rest
//    of it is skipped without being kept, as an oversized one is.
//  - Each byte is looked at once: a scan goes on where the last receive
//    left it, and nothing held is scanned again. Only the blanks that begin
//    a receive, while a value is open that could not go on with a "{" or
//    "[", are looked at twice: first to see whether a new request begins.
//  - The quiet time: when nothing has arrived for kQuietTimeMs while
//    something is open (waiting() is true), the session calls flush(). A
//    value still open then is handed out once as unfinished, to be answered
//    with the format error; an open comment or the skipping of an oversized
//    run simply ends. Either way the framer starts afresh, so a request one
//    brace short cannot make the connection deaf. A request that arrives in
//    pieces with shorter pauses is not affected.
#ifndef NORVALEN_SERVICE_REQUEST_FRAMER_H_
#define NORVALEN_SERVICE_REQUEST_FRAMER_H_

#include <cstddef>
#include <string>
#include <vector>

class RequestFramer {
 public:
  // The most bytes held open at once: a value, or a comment between values.
  static constexpr std::size_t kMaxRequest = 524288;
  // The most JSON values one request may hold. Parsing costs memory per
  // value, not per byte: "[0,0,…]" of kMaxRequest bytes holds 262144 values
  // and costs the JSON reader some 19 MB, where a 1000-line cheque (the
  // largest request a POS sends, 15 members a line) holds about 16000. The
  // count is taken while the value is framed, from its "{", "[" and ","
  // outside strings and comments: a bound from above of its values (each
  // container holds one more value than it has commas, or none).
  static constexpr std::size_t kMaxValues = 65536;
  // Silence after which what is still open is given up (see flush).
  static constexpr int kQuietTimeMs = 1000;

  struct Item {
    // Why an unfinished value was given up.
    enum Cut {
      kQuietTime,   // nothing more arrived for kQuietTimeMs
      kNextRequest  // a later receive began a request it cannot go on into
    };
    bool oversized = false;   // past kMaxRequest: the format error, no text
    bool crowded = false;     // past kMaxValues: the format error, no text
    bool unfinished = false;  // never completed: the format error; `text`
                              // holds what had arrived
    Cut cut = kQuietTime;     // for an unfinished value: why it ended
    std::string text;         // the request text
    std::size_t values = 0;   // of a complete value: at most this many JSON
                              // values, never more than kMaxValues
  };

  // Adds the bytes of one receive and appends every request they complete;
  // first the value held open, when the receive begins a new request that
  // value cannot go on into (see above).
  void feed(const char* data, std::size_t length, std::vector<Item>* out);

  // The quiet time has passed: appends an unfinished value (or a lone "/",
  // which is text then) and gives up whatever else is open; the framer is
  // then as on a new connection. Appends nothing when nothing was open.
  void flush(std::vector<Item>* out);

  // True while something is open that more bytes would go on with: a value,
  // a comment, a lone "/", or an oversized run being skipped. Only then
  // does the session wait for bytes with the quiet time.
  bool waiting() const;

  // Bytes held for a request that is not complete yet.
  std::size_t pending() const { return value_.size(); }

 private:
  enum Mode {
    kGap,      // between requests
    kValue,    // collecting a "{" or "[" value into value_
    kSkipping  // the rest of an oversized value, not kept
  };
  // Where the scan between requests is.
  enum Gap {
    kBlank,         // blanks and NULs
    kSlash,         // a "/" that may begin a comment
    kLineComment,   // after "//", up to a line feed
    kBlockComment,  // after "/*"
    kBlockStar      // a "*" inside a block comment, maybe its end
  };
  // Scanner state inside a value.
  struct Scan {
    int depth = 0;
    bool inString = false;
    bool escape = false;
    bool lineComment = false;
    bool blockComment = false;
    char prev = 0;
    // The last byte outside strings and comments that is not a blank or a
    // "/": what decides whether a "{" or "[" may come next.
    char last = 0;
    // "{", "[" and "," so far outside strings and comments, plus the value
    // itself: never fewer than the values held.
    std::size_t values = 1;
  };

  // Advances the value scan over `c`; true when `c` completes the value.
  bool scanByte(char c);
  // True when the receive data[0..length) begins, after blanks, with a "{"
  // or "[" that the open value cannot go on with. Looks at the leading
  // blanks of the receive only, and only when the scan state allows a cut.
  bool beginsNextRequest(const char* data, std::size_t length) const;
  // Hands out the open value as unfinished for `cut` and starts afresh.
  void giveUpValue(Item::Cut cut, std::vector<Item>* out);
  // Scans data[*at..length) between requests; returns when a value begins
  // (mode_ is then kValue) or the receive is used up.
  void scanGap(const char* data, std::size_t length, std::size_t* at, bool afterValue,
               std::vector<Item>* out);
  // Counts one byte of an open comment against the cap.
  void countOpen(std::vector<Item>* out);
  // Back to the state of a new connection; frees what was held.
  void reset();

  Mode mode_ = kGap;
  Gap gap_ = kBlank;
  std::size_t openBytes_ = 0;     // bytes of the open comment so far
  bool openReported_ = false;     // the open comment was reported oversized
  bool slashAfterValue_ = false;  // the pending "/" followed a value in its receive
  std::string value_;             // the value being collected
  Scan scan_;
};

#endif  // NORVALEN_SERVICE_REQUEST_FRAMER_H_
