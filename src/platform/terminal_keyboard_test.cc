#include "platform/terminal_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

namespace tolvar {
namespace {

using std::chrono::milliseconds;

// The key bytes read until the hang-up; -1 marks a break. Stops after 200
// reads so that a fault cannot loop for ever.
std::vector<int> ReadAll(TerminalKeyboard& keyboard) {
  std::vector<int> keys;
  for (int i = 0; i < 200; ++i) {
    const KeyRead key = keyboard.ReadByte();
    if (key.event == KeyEvent::kHangUp) return keys;
    keys.push_back(key.event == KeyEvent::kBreak ? -1 : key.byte);
  }
  ADD_FAILURE() << "no hang-up after 200 reads";
  return keys;
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWriter();
    close(fds[0]);
  }
  int reader() const { return fds[0]; }
  void Write(const std::string& bytes) {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

std::vector<int> KeysFor(const std::string& bytes,
                         TerminalEncoding encoding = TerminalEncoding::kCp437) {
  Pipe pipe;
  pipe.Write(bytes);
  pipe.CloseWriter();
  SignalFlags signals;
  TerminalKeyboard keyboard(pipe.reader(), signals, encoding);
  EXPECT_FALSE(keyboard.raw_mode());
  std::vector<int> keys = ReadAll(keyboard);
  EXPECT_EQ(signals.hang_up_requested, 1) << "end of input is a hang-up";
  return keys;
}

struct KeyCase {
  std::string input;
  std::vector<int> keys;
  TerminalEncoding encoding = TerminalEncoding::kCp437;
};

// The input with every byte outside printable ASCII as <decimal>.
std::string Shown(const std::string& input) {
  std::string shown;
  for (unsigned char b : input) {
    if (b < 0x20 || b > 0x7E) {
      shown += '<';
      shown += std::to_string(b);
      shown += '>';
    } else {
      shown += static_cast<char>(b);
    }
  }
  return shown;
}

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << '"' << Shown(c.input) << '"'
      << (c.encoding == TerminalEncoding::kUtf8 ? " (UTF-8)" : " (CP437)");
}

class KeyDecodingTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecodingTest, DeliversPcKeyBytes) {
  const KeyCase& c = GetParam();
  const std::string shown = Shown(c.input);
  EXPECT_EQ(KeysFor(c.input, c.encoding), c.keys) << shown;
  // Plain ASCII, line ends and key sequences read the same whatever the
  // terminal's encoding.
  const bool ascii = std::all_of(c.input.begin(), c.input.end(),
                                 [](char b) { return static_cast<unsigned char>(b) < 0x80; });
  if (ascii) {
    const TerminalEncoding other =
        c.encoding == TerminalEncoding::kUtf8 ? TerminalEncoding::kCp437 : TerminalEncoding::kUtf8;
    EXPECT_EQ(KeysFor(c.input, other), c.keys) << shown << " in the other encoding";
  }
}

std::string S(const char* text, size_t size) { return std::string(text, size); }

INSTANTIATE_TEST_SUITE_P(
    LineEndsAndOrdinaryBytes, KeyDecodingTest,
    ::testing::Values(KeyCase{"aZ9 ", {'a', 'Z', '9', ' '}}, KeyCase{"\r", {13}},
                      KeyCase{"\r\n", {13}}, KeyCase{S("\r\0", 2), {13}}, KeyCase{"\n", {13}},
                      KeyCase{"\r\r", {13, 13}}, KeyCase{"\r\n\n", {13, 13}},
                      KeyCase{"\n\r\nx", {13, 13, 'x'}}, KeyCase{"\x7f\b", {8, 8}},
                      KeyCase{"\x03\x1a\x13\x11", {3, 26, 19, 17}},  // Ctrl-C/Z/S/Q are keys
                      KeyCase{S("\0x", 2), {0, 3, 'x'}},             // Ctrl-@ as the PC gave it
                      KeyCase{"\x82\xff", {0x82, 0xff}}));

constexpr TerminalEncoding kUtf8 = TerminalEncoding::kUtf8;

INSTANTIATE_TEST_SUITE_P(
    Utf8LettersBecomeCp437, KeyDecodingTest,
    ::testing::Values(
        KeyCase{"\u00e9\u00fc\u00df\u00bd\u2591", {0x82, 0x81, 0xE1, 0xAB, 0xB0}, kUtf8},
        KeyCase{"\u00c7\u2588\u03b1\u00a0", {0x80, 0xDB, 0xE0, 0xFF}, kUtf8},
        KeyCase{"J\u00fcrg \u00c5se", {'J', 0x81, 'r', 'g', ' ', 0x8F, 's', 'e'}, kUtf8},
        KeyCase{"\u00e9\x1b[A\u00e9x", {0x82, 0, 72, 0x82, 'x'}, kUtf8},
        KeyCase{"\x1b\u00e9", {27, 0x82}, kUtf8},  // Esc key, then the letter
        KeyCase{"\r\u00e9\n", {13, 0x82, 13}, kUtf8},
        KeyCase{"\u00e9\x7f\r\n", {0x82, 8, 13}, kUtf8},
        // A CP437 terminal sends the byte itself, and UTF-8 is
        // not looked for.
        KeyCase{"\x82\xb0", {0x82, 0xB0}}, KeyCase{"\u00e9", {0xC3, 0xA9}}));

INSTANTIATE_TEST_SUITE_P(
    Utf8WithoutACp437FormIsDroppedWhole, KeyDecodingTest,
    ::testing::Values(KeyCase{"x\u20acy", {'x', 'y'}, kUtf8},        // the euro sign
                      KeyCase{"x\U0001F600y", {'x', 'y'}, kUtf8},    // an emoji
                      KeyCase{"x\u0080\u009by", {'x', 'y'}, kUtf8},  // C1 controls
                      // Glyphs of the control bytes and of Del are not keys.
                      KeyCase{"x\u263a\u25d8\u25d9\u2190\u2302y", {'x', 'y'}, kUtf8},
                      KeyCase{"a\xa9"
                              "b\xbf\x80"
                              "c",
                              {'a', 'b', 'c'},
                              kUtf8},  // stray continuations
                      KeyCase{"a\xc0\xaf"
                              "b\xc1\xbf",
                              {'a', 'b'},
                              kUtf8},  // overlong 2-byte forms
                      KeyCase{"a\xe0\x83\xa9"
                              "b\xf0\x80\x83\xa9",
                              {'a', 'b'},
                              kUtf8},  // \u00e9 overlong
                      KeyCase{"a\xed\xa0\x80"
                              "b",
                              {'a', 'b'},
                              kUtf8},  // a surrogate half
                      KeyCase{"a\xf4\x90\x80\x80"
                              "b\xf8\x88\x80\x80\x80",
                              {'a', 'b'},
                              kUtf8},
                      KeyCase{"a\xfe\xff"
                              "b",
                              {'a', 'b'},
                              kUtf8},
                      // Broken off by a byte that is no continuation: that
                      // byte is read as what it is.
                      KeyCase{"\xc3"
                              "a\xe2\x96\r\xe2\x1b[A",
                              {'a', 13, 0, 72},
                              kUtf8},
                      KeyCase{"\xc3\xc3\xa9\xe2\x96\xc3\xbc", {0x82, 0x81}, kUtf8},
                      KeyCase{"\x1b[1\xc3\xa9", {0x82}, kUtf8},  // ends a sequence
                      KeyCase{"a\xf0\x9f\x98", {'a'}, kUtf8}));  // cut off by the end

// Every glyph of the bytes 128-255, as the terminal shows it, reads back as
// that byte; so what the door shows and what it reads agree.
TEST(Utf8KeyboardTest, EveryHighGlyphReadsBackAsItsByte) {
  std::string typed;
  std::vector<int> expected;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    typed += Cp437ToUtf8(static_cast<uint8_t>(byte));
    expected.push_back(byte);
  }
  EXPECT_EQ(KeysFor(typed, TerminalEncoding::kUtf8), expected);
}

TEST(Utf8KeyboardTest, GlyphsOfControlBytesAreNotKeys) {
  std::string typed;
  for (int byte = 1; byte < 0x20; ++byte) typed += Cp437ToUtf8(static_cast<uint8_t>(byte));
  typed += Cp437ToUtf8(0x7F);
  typed += "!";
  EXPECT_EQ(KeysFor(typed, TerminalEncoding::kUtf8), (std::vector<int>{'!'}));
}

INSTANTIATE_TEST_SUITE_P(
    CursorAndEditingKeys, KeyDecodingTest,
    ::testing::Values(KeyCase{"\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
                      KeyCase{"\x1bOA\x1bOB\x1bOC\x1bOD", {0, 72, 0, 80, 0, 77, 0, 75}},
                      KeyCase{"\x1b[H\x1b[F\x1bOH\x1bOF", {0, 71, 0, 79, 0, 71, 0, 79}},
                      KeyCase{"\x1b[1~\x1b[2~\x1b[3~\x1b[4~", {0, 71, 0, 82, 0, 83, 0, 79}},
                      KeyCase{"\x1b[5~\x1b[6~\x1b[7~\x1b[8~", {0, 73, 0, 81, 0, 71, 0, 79}},
                      KeyCase{"\x1b[K\x1b[V\x1b[U\x1b[@", {0, 79, 0, 73, 0, 81, 0, 82}},
                      KeyCase{"\x1b[1;5A\x1b[5;2~\x1b[1;3D", {0, 72, 0, 73, 0, 75}},
                      KeyCase{"\x1b[Z", {0, 15}}, KeyCase{"ab\x1b[Bc", {'a', 'b', 0, 80, 'c'}}));

INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, KeyDecodingTest,
    ::testing::Values(
        KeyCase{"\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
        KeyCase{"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
        KeyCase{"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
        KeyCase{"\x1b[[A\x1b[[E", {0, 59, 0, 63}},
        KeyCase{"\x1bO2P\x1bO1;2Q\x1bO5A", {0, 59, 0, 60, 0, 72}}));  // with modifiers

INSTANTIATE_TEST_SUITE_P(
    UnknownSequencesAreSwallowedWhole, KeyDecodingTest,
    ::testing::Values(KeyCase{"\x1b[99~x", {'x'}},
                      KeyCase{"\x1b[23~\x1b[24~x", {'x'}},  // F11, F12: no PC scan code
                      KeyCase{"\x1b[?1;2cx", {'x'}},        // a device attribute reply
                      KeyCase{"\x1b[12;40Rx", {'x'}},       // a cursor position report
                      KeyCase{"\x1b[<0;3;4Mx", {'x'}},      // a mouse report
                      KeyCase{"\x1b[ qx", {'x'}},           // an intermediate byte
                      KeyCase{"\x1b[1;5Ex", {'x'}},         // keypad 5
                      KeyCase{"\x1bOjx", {'x'}},            // keypad * in application mode
                      KeyCase{"\x1b[[x", {'x'}},            // not a Linux console F key
                      KeyCase{"\x1b[1\r", {13}}));          // broken off by a control byte

INSTANTIATE_TEST_SUITE_P(LoneEsc, KeyDecodingTest,
                         ::testing::Values(KeyCase{"\x1b", {27}}, KeyCase{"\x1bx", {27, 'x'}},
                                           KeyCase{"\x1b\x1b", {27, 27}},
                                           KeyCase{"\x1b\x1b[A", {27, 0, 72}},
                                           KeyCase{"\x1b\r\n", {27, 13}}));

// Where a thread of this process is, as its key reads go: waiting in ppoll
// for input with a time limit (the rest of a sequence, or the LF of a CR),
// without one (the next key), or anywhere else.
enum class ReaderState { kElsewhere, kTimedWait, kUntimedWait };

ReaderState StateOf(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  // "number fds count timeout ..." while it sleeps in a call, "running" else.
  std::string number, fds, count, timeout;
  if (!(file >> number >> fds >> count >> timeout)) return ReaderState::kElsewhere;
  bool ppoll = number == std::to_string(SYS_ppoll);
#ifdef SYS_ppoll_time64
  ppoll = ppoll || number == std::to_string(SYS_ppoll_time64);
#endif
  if (!ppoll) return ReaderState::kElsewhere;
  return timeout == "0x0" ? ReaderState::kUntimedWait : ReaderState::kTimedWait;
}

// Waits until `reached` holds, looking every millisecond; a reader that
// never gets there is a failure after 30 seconds (and the test goes on).
template <typename Condition>
void AwaitReader(const char* what, Condition reached) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reached()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the key reader never got to " << what;
      return;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// The thread id of the calling thread, for StateOf.
pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether this kernel shows a thread's system call, which the timing tests
// follow instead of the clock: a thread asleep in ppoll without a limit
// must be seen so.
bool ProbeReaderStates() {
  Pipe pipe;
  std::atomic<pid_t> tid{0};
  std::thread sleeper([&] {
    tid = ThisThread();
    pollfd watch{pipe.reader(), POLLIN, 0};
    ppoll(&watch, 1, nullptr, nullptr);
  });
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = tid != 0 && StateOf(tid) == ReaderState::kUntimedWait;
    if (!seen) std::this_thread::sleep_for(milliseconds(1));
  }
  pipe.Write("x");
  sleeper.join();
  return seen;
}

// The same, probed once per test program: where the answer is no (an
// emulator's /proc, say), the probe takes its ten seconds only once.
bool ReaderStatesVisible() {
  static const bool visible = ProbeReaderStates();
  return visible;
}

// When a piece of input is typed: at once after the one before; once the
// reader has taken its first key and is busy elsewhere (see kBusyMs); once it
// has taken everything typed so far and waits for more with a time limit
// (the piece arrives within the escape-sequence wait); or once it has taken
// everything and waits without one (the wait is over: the piece is late).
// Typing to where the reader has got to, rather than after pauses, keeps a
// loaded machine from moving a piece to the other side of a wait; all that
// is left to chance is the typist being held up for the whole of the
// 250 ms wait before it types a piece due within it.
enum class When { kAtOnce, kWhileBusy, kInTheWait, kAfterTheWait };

struct Piece {
  When when;
  std::string bytes;
};

// How long a busy reader does nothing after its first key: longer than the
// escape-sequence wait, so that a wait counted from the key instead of from
// the next read would be over by then.
constexpr int kBusyMs = kEscapeSequenceTimeoutMs + 150;

// The keys a keyboard on another thread makes of the pieces, typed each at
// its moment, until the end of input. With `busy_after_first_key` the reader
// is busy after its first key (the door redrawing, say) for kBusyMs and until
// every kWhileBusy piece is typed.
std::vector<int> TypedKeys(const std::vector<Piece>& pieces,
                           TerminalEncoding encoding = TerminalEncoding::kCp437,
                           bool busy_after_first_key = false) {
  Pipe pipe;
  std::atomic<pid_t> reader_tid{0};
  std::atomic<bool> busy{false}, released{false};
  std::vector<int> keys;
  std::thread reader([&] {
    reader_tid = ThisThread();
    SignalFlags signals;
    TerminalKeyboard keyboard(pipe.reader(), signals, encoding);
    if (busy_after_first_key) {
      const KeyRead first = keyboard.ReadByte();
      keys.push_back(first.event == KeyEvent::kByte ? first.byte : -1);
      busy = true;
      std::this_thread::sleep_for(milliseconds(kBusyMs));
      while (!released) std::this_thread::sleep_for(milliseconds(1));
    }
    const std::vector<int> rest = ReadAll(keyboard);
    keys.insert(keys.end(), rest.begin(), rest.end());
  });
  auto all_taken = [&] { return testing::BytesInPipe(pipe.reader()) == 0; };
  auto waiting = [&](ReaderState state) {
    return [&, state] { return all_taken() && reader_tid != 0 && StateOf(reader_tid) == state; };
  };
  for (const Piece& piece : pieces) {
    switch (piece.when) {
      case When::kAtOnce: break;
      case When::kWhileBusy: AwaitReader("its busy moment", [&] { return busy.load(); }); break;
      case When::kInTheWait:
        released = true;
        AwaitReader("a timed wait", waiting(ReaderState::kTimedWait));
        break;
      case When::kAfterTheWait:
        released = true;
        AwaitReader("an untimed wait", waiting(ReaderState::kUntimedWait));
        break;
    }
    pipe.Write(piece.bytes);
  }
  released = true;
  pipe.CloseWriter();
  reader.join();
  return keys;
}

class KeyTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ReaderStatesVisible())
      GTEST_SKIP() << "this kernel does not show a thread's system call in "
                      "/proc/self/task/TID/syscall, which these tests follow";
  }
};

TEST_F(KeyTimingTest, SequenceSplitAcrossPacketsIsStillOneKey) {
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "\x1b"}, {When::kInTheWait, "[A"}}),
            (std::vector<int>{0, 72}));
  EXPECT_EQ(
      TypedKeys({{When::kAtOnce, "\x1b["}, {When::kInTheWait, "1;"}, {When::kInTheWait, "5A"}}),
      (std::vector<int>{0, 72}));
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "\x1bO"}, {When::kInTheWait, "P"}}),
            (std::vector<int>{0, 59}));
}

TEST_F(KeyTimingTest, EscFollowedByAPauseIsTheEscKey) {
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "\x1b"}, {When::kAfterTheWait, "[A"}}),
            (std::vector<int>{27, '[', 'A'}));
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "\x1b"}, {When::kAfterTheWait, "x"}}),
            (std::vector<int>{27, 'x'}));
}

TEST_F(KeyTimingTest, Utf8CharacterSplitAcrossPacketsIsStillOneLetter) {
  constexpr TerminalEncoding kUtf8 = TerminalEncoding::kUtf8;
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "\xe2"}, {When::kInTheWait, "\x96\x91"}}, kUtf8),
            (std::vector<int>{0xB0}));
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "a\xe2\x96"},
                       {When::kInTheWait,
                        "\x91"
                        "b"}},
                      kUtf8),
            (std::vector<int>{'a', 0xB0, 'b'}));
  EXPECT_EQ(
      TypedKeys(
          {{When::kAtOnce, "\xc3"}, {When::kInTheWait, "\xa9"}, {When::kAfterTheWait, "\x1b[A"}},
          kUtf8),
      (std::vector<int>{0x82, 0, 72}));
}

TEST_F(KeyTimingTest, Utf8FragmentFollowedByAPauseIsDropped) {
  constexpr TerminalEncoding kUtf8 = TerminalEncoding::kUtf8;
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "\xe2\x96"}, {When::kAfterTheWait, "a"}}, kUtf8),
            (std::vector<int>{'a'}));
  // The late rest is no longer part of it: a stray byte of its own.
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "\xe2\x96"},
                       {When::kAfterTheWait,
                        "\x91"
                        "a"}},
                      kUtf8),
            (std::vector<int>{'a'}));
}

// The wait with a quiet limit: only a caller who sends nothing is idle.
TEST(KeyboardQuietTest, NothingSentIsIdleAndTheNextByteIsStillAKey) {
  Pipe pipe;
  SignalFlags signals;
  TerminalKeyboard keyboard(pipe.reader(), signals);
  EXPECT_EQ(keyboard.ReadByteWithin(milliseconds(20)).event, KeyEvent::kIdle);
  EXPECT_EQ(signals.hang_up_requested, 0);
  pipe.Write("a");
  const KeyRead key = keyboard.ReadByteWithin(milliseconds(20));
  EXPECT_EQ(key.event, KeyEvent::kByte);
  EXPECT_EQ(key.byte, 'a');
  // Typed ahead, it is there at once however short the limit.
  pipe.Write("b");
  EXPECT_EQ(keyboard.ReadByteWithin(milliseconds(0)).byte, 'b');
}

TEST(KeyboardQuietTest, AKeyStartedBeforeTheDeadlineIsReadWhole) {
  // A lone Esc is a byte from the caller: the decoder's wait for more, which
  // outlasts the limit here, ends in the Esc key, not in idleness.
  {
    Pipe pipe;
    pipe.Write("\x1b");
    SignalFlags signals;
    TerminalKeyboard keyboard(pipe.reader(), signals);
    const KeyRead key = keyboard.ReadByteWithin(milliseconds(1));
    EXPECT_EQ(key.event, KeyEvent::kByte);
    EXPECT_EQ(key.byte, 27);
  }
  // The rest of a sequence arriving after the deadline still makes its key.
  Pipe pipe;
  pipe.Write("\x1b[");
  std::thread rest([&] {
    std::this_thread::sleep_for(milliseconds(50));
    pipe.Write("A");
  });
  SignalFlags signals;
  TerminalKeyboard keyboard(pipe.reader(), signals);
  const KeyRead first = keyboard.ReadByteWithin(milliseconds(1));
  const KeyRead second = keyboard.ReadByteWithin(milliseconds(1));
  rest.join();
  EXPECT_EQ(first.event, KeyEvent::kByte);
  EXPECT_EQ(first.byte, 0);
  EXPECT_EQ(second.byte, scan::kUp);
}

TEST(KeyboardQuietTest, BytesThatMakeNoKeyStartTheQuietTimeAgain) {
  // A terminal's reply, swallowed whole, early in a one-second limit: the
  // caller's line is alive, so idleness is counted from it. Measured from
  // the moment the reply was sent, so that a loaded machine that sends it
  // late changes nothing (it would have to be a whole second late).
  Pipe pipe;
  SignalFlags signals;
  TerminalKeyboard keyboard(pipe.reader(), signals);
  std::atomic<std::chrono::steady_clock::rep> sent{0};
  std::thread reply([&] {
    std::this_thread::sleep_for(milliseconds(50));
    sent = std::chrono::steady_clock::now().time_since_epoch().count();
    pipe.Write("\x1b[?1;2c");
  });
  const KeyRead read = keyboard.ReadByteWithin(milliseconds(1000));
  const auto ended = std::chrono::steady_clock::now();
  reply.join();
  EXPECT_EQ(read.event, KeyEvent::kIdle);
  const std::chrono::steady_clock::time_point reply_sent{
      std::chrono::steady_clock::duration(sent.load())};
  EXPECT_GE(ended - reply_sent, milliseconds(1000));
}

TEST_F(KeyTimingTest, LineFeedAfterCarriageReturnIsDroppedWhenItComesLate) {
  EXPECT_EQ(TypedKeys({{When::kAtOnce, "\r"}, {When::kInTheWait, "\n"}, {When::kAtOnce, "x"}}),
            (std::vector<int>{13, 'x'}));
  EXPECT_EQ(
      TypedKeys(
          {{When::kAtOnce, "\r"}, {When::kInTheWait, std::string(1, '\0')}, {When::kAtOnce, "\r"}}),
      (std::vector<int>{13, 13}));
}

// An LF or NUL belongs to the Enter before it only when it comes with the CR
// (within the escape-sequence wait); typed later it is a key of its own: a
// lone LF is an Enter, a lone NUL Ctrl-@.
TEST_F(KeyTimingTest, LineFeedOrNulLongAfterCarriageReturnIsAKeyOfItsOwn) {
  const std::string nul(1, '\0');
  constexpr When kLater = When::kAfterTheWait;
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<int> keys;
  } cases[] = {
      {"CR LF together", {{When::kAtOnce, "\r\n"}}, {13}},
      {"CR NUL together", {{When::kAtOnce, "\r" + nul}}, {13}},
      {"LF later", {{When::kAtOnce, "\r"}, {kLater, "\n"}}, {13, 13}},
      {"NUL later", {{When::kAtOnce, "\r"}, {kLater, nul}, {When::kAtOnce, "x"}}, {13, 0, 3, 'x'}},
      {"two LFs later", {{When::kAtOnce, "\r"}, {kLater, "\n\n"}}, {13, 13, 13}},
      {"CR LF, then an LF later",
       {{When::kAtOnce, "\r"}, {When::kInTheWait, "\n"}, {kLater, "\n"}},
       {13, 13}},
      {"CR later, its LF with it",
       {{When::kAtOnce, "a"}, {kLater, "\r\n"}, {kLater, "b"}},
       {'a', 13, 'b'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypedKeys(c.pieces), c.keys) << c.name;
  }
}

// The door reads the CR and is then busy elsewhere (a slow redraw, a flush to
// disk) for longer than the escape-sequence wait. An LF that came with the CR
// waited meanwhile and still belongs to it, as does one arriving soon after
// the door waits again; one typed long after the door waits is an Enter.
TEST_F(KeyTimingTest, LineFeedWaitingWhileTheDoorWasBusyStaysWithItsCarriageReturn) {
  constexpr When kBusy = When::kWhileBusy;
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<int> keys_after_the_cr;
  } cases[] = {
      {"LF and key waiting", {{When::kAtOnce, "\r"}, {kBusy, "\n"}, {kBusy, "x"}}, {'x'}},
      {"LF waiting, key later",
       {{When::kAtOnce, "\r"}, {kBusy, "\n"}, {When::kAfterTheWait, "x"}},
       {'x'}},
      {"NUL waiting", {{When::kAtOnce, "\r"}, {kBusy, std::string(1, '\0')}, {kBusy, "x"}}, {'x'}},
      {"LF soon after the door waits again",
       {{When::kAtOnce, "\r"}, {When::kInTheWait, "\n"}, {When::kAtOnce, "x"}},
       {'x'}},
      {"LF long after the door waits again",
       {{When::kAtOnce, "\r"}, {When::kAfterTheWait, "\n"}, {When::kAtOnce, "x"}},
       {13, 'x'}},
      {"another CR waiting", {{When::kAtOnce, "\r"}, {kBusy, "\r\n"}}, {13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> keys{13};
    keys.insert(keys.end(), c.keys_after_the_cr.begin(), c.keys_after_the_cr.end());
    EXPECT_EQ(TypedKeys(c.pieces, TerminalEncoding::kCp437, true), keys);
  }
}

TEST(KeyboardHangUpTest, EndOfInputKeepsReportingTheHangUp) {
  Pipe pipe;
  pipe.Write("k");
  pipe.CloseWriter();
  SignalFlags signals;
  TerminalKeyboard keyboard(pipe.reader(), signals);
  EXPECT_EQ(keyboard.ReadByte().byte, 'k');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(keyboard.ReadByte().event, KeyEvent::kHangUp);
  EXPECT_EQ(signals.hang_up_requested, 1);
}

TEST(KeyboardHangUpTest, AHangUpFlaggedElsewhereEndsReadingAtOnce) {
  Pipe pipe;
  pipe.Write("typed ahead");
  SignalFlags signals;
  signals.hang_up_requested = 1;  // e.g. a failed write to the caller
  TerminalKeyboard keyboard(pipe.reader(), signals);
  EXPECT_EQ(keyboard.ReadByte().event, KeyEvent::kHangUp);
}

// Installs the program's handlers for one test and puts back the old ones.
class KeyboardSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 6; ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
    if (!ReaderStatesVisible())
      GTEST_SKIP() << "this kernel does not show a thread's system call in "
                      "/proc/self/task/TID/syscall, which these tests follow";
    InstallSignalHandlers(signals_);
    // A signal of no interest to the keyboard, also without SA_RESTART.
    struct sigaction ignore_usr1 {};
    ignore_usr1.sa_handler = [](int) {};
    sigemptyset(&ignore_usr1.sa_mask);
    sigaction(SIGUSR1, &ignore_usr1, nullptr);
  }
  void TearDown() override {
    for (int i = 0; i < 6; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

  // Sends `signal_number` to this thread once it waits for input in the
  // given way (at once without one), then (to keep a fault from blocking
  // the test for ever) writes "z" and closes the pipe.
  void SignalLater(Pipe& pipe, int signal_number,
                   std::optional<ReaderState> awaited = ReaderState::kUntimedWait) {
    const pthread_t reader = pthread_self();
    const pid_t reader_tid = ThisThread();
    helper_ = std::thread([&pipe, reader, reader_tid, signal_number, awaited] {
      if (awaited) AwaitReader("its wait", [&] { return StateOf(reader_tid) == *awaited; });
      pthread_kill(reader, signal_number);
      std::this_thread::sleep_for(milliseconds(200));
      pipe.Write("z");
      pipe.CloseWriter();
    });
  }

  static constexpr int kSignals[6] = {SIGINT, SIGHUP, SIGTERM, SIGUSR1, SIGPIPE, SIGXFSZ};
  struct sigaction saved_[6];
  SignalFlags signals_;
  std::thread helper_;
};

TEST_F(KeyboardSignalTest, CtrlBreakDuringABlockedReadIsABreak) {
  Pipe pipe;
  TerminalKeyboard keyboard(pipe.reader(), signals_);
  SignalLater(pipe, SIGINT);
  EXPECT_EQ(keyboard.ReadByte().event, KeyEvent::kBreak);
  helper_.join();
  EXPECT_EQ(signals_.break_requested, 1);
}

TEST_F(KeyboardSignalTest, HangUpSignalsDuringABlockedReadAreAHangUp) {
  for (int signal_number : {SIGHUP, SIGTERM}) {
    signals_.hang_up_requested = 0;
    Pipe pipe;
    TerminalKeyboard keyboard(pipe.reader(), signals_);
    SignalLater(pipe, signal_number);
    EXPECT_EQ(keyboard.ReadByte().event, KeyEvent::kHangUp) << signal_number;
    helper_.join();
  }
}

TEST_F(KeyboardSignalTest, OtherSignalsDoNotEndTheRead) {
  Pipe pipe;
  TerminalKeyboard keyboard(pipe.reader(), signals_);
  SignalLater(pipe, SIGUSR1);
  const KeyRead key = keyboard.ReadByte();
  helper_.join();
  EXPECT_EQ(key.event, KeyEvent::kByte);
  EXPECT_EQ(key.byte, 'z');
}

TEST_F(KeyboardSignalTest, BreakDuringAnEscapeSequenceWaitIsABreak) {
  Pipe pipe;
  pipe.Write("\x1b[");
  TerminalKeyboard keyboard(pipe.reader(), signals_);
  SignalLater(pipe, SIGINT, ReaderState::kTimedWait);
  EXPECT_EQ(keyboard.ReadByte().event, KeyEvent::kBreak);
  helper_.join();
}

TEST_F(KeyboardSignalTest, SignalsEndAWaitWithAQuietLimit) {
  for (const auto& [signal_number, event] :
       {std::pair{SIGINT, KeyEvent::kBreak}, std::pair{SIGHUP, KeyEvent::kHangUp}}) {
    signals_.break_requested = 0;
    signals_.hang_up_requested = 0;
    Pipe pipe;
    TerminalKeyboard keyboard(pipe.reader(), signals_);
    SignalLater(pipe, signal_number, ReaderState::kTimedWait);  // the quiet limit bounds it
    EXPECT_EQ(keyboard.ReadByteWithin(std::chrono::hours(1)).event, event) << signal_number;
    helper_.join();
  }
}

TEST_F(KeyboardSignalTest, ABreakAlreadyPendingDoesNotWaitForAKey) {
  Pipe pipe;
  TerminalKeyboard keyboard(pipe.reader(), signals_);
  signals_.break_requested = 1;
  SignalLater(pipe, SIGUSR1, std::nullopt);  // only the safety net; the read must not need it
  EXPECT_EQ(keyboard.ReadByte().event, KeyEvent::kBreak);
  helper_.join();
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  void ExpectOriginalMode() {
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag, original_.c_lflag);
    EXPECT_EQ(now.c_iflag, original_.c_iflag);
    EXPECT_EQ(now.c_oflag, original_.c_oflag);
    EXPECT_EQ(now.c_cc[VMIN], original_.c_cc[VMIN]);
  }
  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(PtyTest, RawModeWhileReadingAndTheOldModeAfterwards) {
  // The pty starts in the usual cooked mode.
  ASSERT_NE(original_.c_lflag & ICANON, 0u);
  ASSERT_NE(original_.c_iflag & ICRNL, 0u);
  {
    SignalFlags signals;
    TerminalKeyboard keyboard(slave_, signals);
    ASSERT_TRUE(keyboard.raw_mode());
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_oflag, original_.c_oflag);

    // Keys arrive one by one without Enter; Ctrl-C is a byte; CR stays CR.
    ASSERT_EQ(write(master_, "\x03q\r\x1b[A", 7), 7);
    EXPECT_EQ(keyboard.ReadByte().byte, 3);
    EXPECT_EQ(keyboard.ReadByte().byte, 'q');
    EXPECT_EQ(keyboard.ReadByte().byte, 13);
    EXPECT_EQ(keyboard.ReadByte().byte, 0);
    EXPECT_EQ(keyboard.ReadByte().byte, 72);
    // Nothing was echoed back to the caller.
    pollfd echo{master_, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 50), 0);
  }
  ExpectOriginalMode();
}

TEST_F(PtyTest, RestoreTerminalModeFromTheShutdownPath) {
  SignalFlags signals;
  TerminalKeyboard keyboard(slave_, signals);
  ASSERT_TRUE(keyboard.raw_mode());
  RestoreTerminalMode();
  EXPECT_FALSE(keyboard.raw_mode());
  ExpectOriginalMode();
  RestoreTerminalMode();  // again: nothing to do
  keyboard.RestoreMode();
  ExpectOriginalMode();
}

TEST_F(PtyTest, ClosedLineIsAHangUp) {
  SignalFlags signals;
  TerminalKeyboard keyboard(slave_, signals);
  ASSERT_EQ(write(master_, "y", 1), 1);
  EXPECT_EQ(keyboard.ReadByte().byte, 'y');
  close(master_);
  master_ = -1;
  EXPECT_EQ(keyboard.ReadByte().event, KeyEvent::kHangUp);
  EXPECT_EQ(signals.hang_up_requested, 1);
}

// The ways a process can end without reaching the keyboard's destructor. A
// child takes the keyboard on the pty, installs the crash restore and ends
// so; afterwards the pty must be in its old mode again, and the child's end
// must look as it would have without the restore (killed by the signal, or
// the exit code).
TEST_F(PtyTest, RawModeIsRestoredWhenTheProcessEndsWithoutUnwinding) {
  enum class End { kAbort, kRaise, kUncaughtException, kExit, kIgnoredSignalThenExit };
  const struct {
    const char* name;
    End end;
    int signal_number;  // the one the child dies of; 0: it exits
  } cases[] = {
      {"abort()", End::kAbort, SIGABRT},
      {"SIGSEGV", End::kRaise, SIGSEGV},
      {"SIGBUS", End::kRaise, SIGBUS},
      {"SIGFPE", End::kRaise, SIGFPE},
      {"SIGILL", End::kRaise, SIGILL},
      {"SIGQUIT", End::kRaise, SIGQUIT},
      {"SIGXCPU", End::kRaise, SIGXCPU},
      {"SIGSYS", End::kRaise, SIGSYS},
      {"SIGTRAP", End::kRaise, SIGTRAP},
      {"SIGALRM", End::kRaise, SIGALRM},
      {"SIGUSR1", End::kRaise, SIGUSR1},
      {"SIGPWR", End::kRaise, SIGPWR},
      {"uncaught exception", End::kUncaughtException, SIGABRT},
      {"exit(3)", End::kExit, 0},
      // A signal the host set to be ignored must not become one that ends
      // the door.
      {"ignored SIGUSR2, then exit(3)", End::kIgnoredSignalThenExit, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::fflush(nullptr);  // what stdio holds must not go out twice
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // No core files from the test, and no report of the exception on the
      // test's output.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      SignalFlags signals;
      TerminalKeyboard keyboard(slave_, signals);
      if (!keyboard.raw_mode()) _exit(100);
      if (c.end == End::kIgnoredSignalThenExit) signal(SIGUSR2, SIG_IGN);
      InstallTerminalRestoreOnCrash();
      switch (c.end) {
        case End::kAbort: std::abort();
        case End::kRaise: raise(c.signal_number); break;
        case End::kUncaughtException:
          // Only the terminate handler can restore the mode here: the abort
          // it ends in is left to the default action.
          signal(SIGABRT, SIG_DFL);
          std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
          break;
        case End::kExit: std::exit(3);
        case End::kIgnoredSignalThenExit: raise(SIGUSR2); std::exit(3);
      }
      _exit(101);  // still alive: a fault of its own
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.signal_number != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), c.signal_number);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    ExpectOriginalMode();
    tcsetattr(slave_, TCSANOW, &original_);  // a clean start for the next case
  }
}

// The check above can see a mode left raw: SIGKILL cannot be caught, so
// nothing restores the mode then.
TEST_F(PtyTest, AKilledProcessLeavesTheModeRaw) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SignalFlags signals;
    TerminalKeyboard keyboard(slave_, signals);
    InstallTerminalRestoreOnCrash();
    raise(SIGKILL);
    _exit(101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  termios now{};
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
  tcsetattr(slave_, TCSANOW, &original_);
}

}  // namespace
}  // namespace tolvar
