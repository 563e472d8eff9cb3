#include "harness/pty_session.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "harness/privileges.hpp"
#include "harness/system_probes.hpp"
#include "harness/test_paths.hpp"

namespace kvsave::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
  std::uint8_t red, green, blue;
};

// RGB forms of the 16 ANSI colours that a renderer may send as 24-bit colour,
// each in ANSI index order (0 black, 1 red, ... 7 light grey, 8 to 15 bright).
// clang-format off
// The IBM VGA text-mode palette (each channel 00h, 55h, AAh or FFh; brown is
// AA5500h in place of a dark yellow), as IBM's VGA technical reference lists it:
constexpr std::array<Rgb, 16> kVgaPalette = {{
    {0x00, 0x00, 0x00}, {0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00}, {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA}, {0xAA, 0x00, 0xAA}, {0x00, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0xFF, 0x55, 0x55}, {0x55, 0xFF, 0x55}, {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
}};
// xterm's default colours 0 to 15 (its XTerm-col.ad resource file).
constexpr std::array<Rgb, 16> kXtermPalette = {{
    {0x00, 0x00, 0x00}, {0xCD, 0x00, 0x00}, {0x00, 0xCD, 0x00}, {0xCD, 0xCD, 0x00},
    {0x00, 0x00, 0xEE}, {0xCD, 0x00, 0xCD}, {0x00, 0xCD, 0xCD}, {0xE5, 0xE5, 0xE5},
    {0x7F, 0x7F, 0x7F}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x5C, 0x5C, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
}};
// clang-format on
// The third accepted palette is libvterm's own, read from the terminal state:
// an index beyond 15 is converted to RGB through it and matched like the others.

bool sameRgb(const Rgb& a, const VTermColor& b) {
  // VTermColor is a union whose rgb members hold only for a colour in RGB form, so an indexed
  // colour has to be converted before it comes here.
  return a.red == b.rgb.red && a.green == b.rgb.green && a.blue == b.rgb.blue;
}

int paletteIndex(const std::array<Rgb, 16>& palette, const VTermColor& rgb) {
  for (int i = 0; i < 16; ++i) {
    if (sameRgb(palette[i], rgb)) return i;
  }
  return kOtherColour;
}

std::string hexRgb(const VTermColor& c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.rgb.red, c.rgb.green, c.rgb.blue);
  return text;
}

// Maps a cell colour back to an ANSI index; describes what libvterm held.
int ansiIndexOf(VTermState* state, VTermColor colour, bool background, std::string& source) {
  // The default flag can accompany an indexed or an RGB form, so it is tested before either of
  // them.
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour)) {
    source += "default";
    return kDefaultColour;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    source += "idx " + std::to_string(colour.indexed.idx);
    // Indexes 0 to 15 are the answer already. A higher one is looked up by its RGB value: 16, the
    // black corner of the 256-colour cube, comes back as 0.
    if (colour.indexed.idx < 16) return colour.indexed.idx;
    vterm_state_convert_color_to_rgb(state, &colour);
  } else {
    source += "rgb " + hexRgb(colour);
  }
  std::array<Rgb, 16> own{};
  for (int i = 0; i < 16; ++i) {
    VTermColor c;
    vterm_state_get_palette_color(state, i, &c);
    own[i] = {c.rgb.red, c.rgb.green, c.rgb.blue};
  }
  // The palettes are tried in this order and the first match wins. AA5500 is found as 3 in the VGA
  // palette; CDCD00 is not there and matches 3 in xterm's.
  const std::array<Rgb, 16>* palettes[] = {&own, &kVgaPalette, &kXtermPalette};
  for (const std::array<Rgb, 16>* palette : palettes) {
    if (int index = paletteIndex(*palette, colour); index != kOtherColour) return index;
  }
  return kOtherColour;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes carry 5 and 6 bits: U+00D6 becomes C3 96.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: the full block U+2588 becomes E2 96 88.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int remainingMillis(Clock::time_point deadline) {
  // The cast truncates, so a rest below one millisecond gives 0 and the callers take the deadline
  // as reached.
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads what fd has now into out; false when it is at its end (EOF or EIO).
bool readAvailable(int fd, std::string& out, const std::function<void(const char*, std::size_t)>& sink) {
  char buffer[65536];
  // The loop reads until the descriptor has nothing more, so fd must be non-blocking; otherwise
  // the last read would wait for new output.
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      if (sink) sink(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A pty master gives EIO on Linux once no slave descriptor is open, and a pipe gives 0 once
    // its write ends are closed. Both count as the end here.
    return false;
  }
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The -1 marks the descriptor as closed for the tests on >= 0 elsewhere and makes a second call
  // do nothing.
  fd = -1;
}

// Names of the c_cc slots, for the differences report.
constexpr std::array<std::pair<int, const char*>, 17> kControlCharNames = {{
    {VINTR, "VINTR"},
    {VQUIT, "VQUIT"},
    {VERASE, "VERASE"},
    {VKILL, "VKILL"},
    {VEOF, "VEOF"},
    {VTIME, "VTIME"},
    {VMIN, "VMIN"},
    {VSWTC, "VSWTC"},
    {VSTART, "VSTART"},
    {VSTOP, "VSTOP"},
    {VSUSP, "VSUSP"},
    {VEOL, "VEOL"},
    {VREPRINT, "VREPRINT"},
    {VDISCARD, "VDISCARD"},
    {VWERASE, "VWERASE"},
    {VLNEXT, "VLNEXT"},
    {VEOL2, "VEOL2"},
}};

std::string controlCharName(int index) {
  for (const auto& [slot, name] : kControlCharNames) {
    if (slot == index) return name;
  }
  return "c_cc[" + std::to_string(index) + "]";
}

void compareField(std::ostringstream& out, const char* name, unsigned long a, unsigned long b) {
  if (a != b) out << name << ": 0x" << std::hex << a << " before, 0x" << b << " after" << std::dec << "; ";
}

// The child's side between fork and exec: only async-signal-safe calls.
struct ChildPlan {
  const char* program;
  // The pointers lead into strings that start holds across the fork. Both arrays are built before
  // it, since allocating in the child would not be async-signal-safe, and both end with the null
  // pointer execve needs.
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* directory;  // nullptr: stay
  int slave;
  int streams[3];  // the descriptor for 0, 1, 2; -1 opens /dev/null
  bool controllingTerminal;
  bool setIds;
  uid_t uid;
  gid_t gid;
  bool setUid;
  bool setGid;
  // The write end is close-on-exec: a successful exec closes it without a byte, a failure sends
  // errno through it.
  int errorPipe;
};

[[noreturn]] void childFail(int errorPipe) {
  // errno is saved first, before the write can change it.
  int error = errno;
  ssize_t ignored = ::write(errorPipe, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
  sigset_t none;
  // A blocked signal mask and ignored signals survive exec, so both are reset to keep the runner's
  // settings out of the program. Signals that cannot be changed, such as SIGKILL, just make the
  // call fail.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  // The new session has no controlling terminal yet, which TIOCSCTTY needs in order to give it the
  // slave.
  if (::setsid() < 0) childFail(plan.errorPipe);
  if (plan.controllingTerminal && ::ioctl(plan.slave, TIOCSCTTY, 0) < 0) childFail(plan.errorPipe);
  // A dup2 onto another number leaves the copy without close-on-exec, so streams 0 to 2 outlive
  // the exec although the descriptors they came from do not.
  for (int target = 0; target < 3; ++target) {
    int source = plan.streams[target];
    if (source < 0) source = ::open("/dev/null", O_RDWR);
    if (source < 0 || ::dup2(source, target) < 0) childFail(plan.errorPipe);
  }
  // Nothing of the harness stays open in the program: no pty descriptor
  // beyond the ones it was given, no pipe ends.
  ::close_range(3, static_cast<unsigned>(plan.errorPipe) - 1, 0);
  ::close_range(static_cast<unsigned>(plan.errorPipe) + 1, ~0U, 0);
  // The directory is entered before the ids change, so the runner's rights decide whether it can
  // be reached.
  if (plan.directory && ::chdir(plan.directory) < 0) childFail(plan.errorPipe);
  // Groups go before the user id, because setresuid gives up the right to change them.
  if (plan.setGid && (::setgroups(0, nullptr) < 0 || ::setresgid(plan.gid, plan.gid, plan.gid) < 0)) {
    childFail(plan.errorPipe);
  }
  if (plan.setUid && ::setresuid(plan.uid, plan.uid, plan.uid) < 0) childFail(plan.errorPipe);
  ::execve(plan.program, plan.argv.data(), plan.envp.data());
  // Reached only when execve has failed, as a successful one does not return.
  childFail(plan.errorPipe);
}

}  // namespace

std::string colourName(int colour) {
  if (colour == kDefaultColour) return "default";
  if (colour == kOtherColour) return "other";
  return std::to_string(colour);
}

std::string ExitStatus::describe() const {
  // Tested first, so that the kill by the harness is not reported as a signal that ended the
  // program.
  if (timedOut) return "did not end in time (killed)";
  if (exited) return "exit status " + std::to_string(code);
  if (signaled) return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "not ended";
}

// Splits each sequence into its parts: ESC [ ? 2 5 h gives the parameters "?25", no intermediates
// and the final byte h. A sequence cut off at the end of bytes, or broken by a byte outside the
// ranges, is not listed.
std::vector<CsiSequence> csiSequences(std::string_view bytes) {
  std::vector<CsiSequence> found;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != '[') continue;
    CsiSequence sequence;
    sequence.offset = i;
    std::size_t j = i + 2;
    while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) sequence.parameters += bytes[j++];
    while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2F) sequence.intermediates += bytes[j++];
    if (j < bytes.size() && bytes[j] >= 0x40 && bytes[j] <= 0x7E) {
      sequence.final = bytes[j];
      found.push_back(sequence);
      // Scanning goes on after the final byte, since the loop adds 1.
      i = j;
    }
  }
  return found;
}

std::string termiosDifferences(const termios& before, const termios& after) {
  std::ostringstream out;
  compareField(out, "c_iflag", before.c_iflag, after.c_iflag);
  compareField(out, "c_oflag", before.c_oflag, after.c_oflag);
  compareField(out, "c_cflag", before.c_cflag, after.c_cflag);
  compareField(out, "c_lflag", before.c_lflag, after.c_lflag);
  compareField(out, "c_line", before.c_line, after.c_line);
  for (int i = 0; i < NCCS; ++i) {
    compareField(out, controlCharName(i).c_str(), before.c_cc[i], after.c_cc[i]);
  }
  compareField(out, "input speed", cfgetispeed(&before), cfgetispeed(&after));
  compareField(out, "output speed", cfgetospeed(&before), cfgetospeed(&after));
  return out.str();
}

// The libvterm terminal and its callbacks, which write into the session.
struct PtySession::Terminal {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  // libvterm keeps a pointer to this table instead of a copy, so it has to live as long as the
  // terminal.
  VTermScreenCallbacks callbacks{};

  Terminal(PtySession& session, int rows, int columns) {
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    callbacks.settermprop = &Terminal::setTermProp;
    callbacks.bell = &Terminal::bell;
    callbacks.sb_pushline = &Terminal::pushLine;
    vterm_screen_set_callbacks(screen, &callbacks, &session);
    // Without this libvterm ignores the program's switch to the alternate screen, and altScreen_
    // would not change.
    vterm_screen_enable_altscreen(screen, 1);
    vterm_output_set_callback(vt, &Terminal::reply, &session);
    // The reset comes after the callbacks are set, so that the initial cursor visibility reaches
    // the session.
    vterm_screen_reset(screen, 1);
  }
  ~Terminal() { vterm_free(vt); }
  // A copy would free vt twice and leave libvterm with the callback table of the other object.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto& session = *static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) session.cursorVisible_ = value->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) session.altScreen_ = value->boolean;
    return 1;
  }
  static int bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  static int pushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<PtySession*>(user)->scrolledLines_;
    return 1;
  }
  // libvterm's answers to the program's queries go back as a terminal's would,
  // at once or after the answer delay.
  // A split answer's parts follow each other: each part is due after the
  // ones before it.
  static void reply(const char* bytes, std::size_t length, void* user) {
    auto& session = *static_cast<PtySession*>(user);
    const SessionOptions& options = session.options_;
    if (!options.answerQueries || session.master_ < 0) return;
    const std::string answer(bytes, length);
    if (!options.answerSecondary && (answer.starts_with("\x1b[>") || answer.starts_with("\x9b>"))) return;
    if (options.answerDelay == Millis(0) && options.answerPause == Millis(0)) {
      ssize_t ignored = ::write(session.master_, bytes, length);
      (void)ignored;
      return;
    }
    auto due = std::chrono::steady_clock::now() + options.answerDelay;
    if (!session.delayedAnswers_.empty()) due = std::max(due, session.delayedAnswers_.back().due);
    if (options.answerPause == Millis(0)) {
      session.delayedAnswers_.push_back({due, answer});
      return;
    }
    session.delayedAnswers_.push_back({due, answer.substr(0, answer.size() / 2)});
    session.delayedAnswers_.push_back({due + options.answerPause, answer.substr(answer.size() / 2)});
  }
};

PtySession::PtySession(SessionOptions options)
    : options_(std::move(options)), rows_(options_.rows), columns_(options_.columns) {
  if (options_.program.empty()) options_.program = kvsaveBinary();
  // Created in the body, when the session's members are initialised, because the terminal's reset
  // already calls back and writes into them.
  terminal_ = std::make_unique<Terminal>(*this, rows_, columns_);
}

PtySession::~PtySession() {
  // The child is killed before the descriptors close, since reap still reads the terminal settings
  // and the last output through them.
  if (running()) killChild();
  closeFd(master_);
  closeFd(slave_);
  closeFd(stdoutPipe_);
  closeFd(stderrPipe_);
}

std::vector<std::string> toolEnvironment() {
  std::vector<std::string> environment;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LLVM_PROFILE_FILE"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

std::vector<std::string> PtySession::childEnvironment() const {
  std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8",
                                          "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp"};
  for (std::string& tool : toolEnvironment()) environment.push_back(std::move(tool));
  for (const std::string& change : options_.environment) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(environment, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  return environment;
}

bool PtySession::start() {
  if (pid_ > 0) {
    ADD_FAILURE() << "PtySession started twice";
    return false;
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  openPtyOrEndTest(master_, slave_, &size);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  setNonBlocking(master_);
  if (!options_.screenBefore.empty()) feed(options_.screenBefore.data(), options_.screenBefore.size());
  slaveName_ = ::ptsname(master_) ? ::ptsname(master_) : "";
  if (options_.initialTermios) ::tcsetattr(slave_, TCSANOW, &*options_.initialTermios);
  ::tcgetattr(slave_, &termiosAtStart_);
  if (!options_.typedAhead.empty()) {
    ssize_t ignored = ::write(master_, options_.typedAhead.data(), options_.typedAhead.size());
    (void)ignored;
  }

  std::string program = options_.program;
  if (options_.uid) {
    programCopy_ = std::make_unique<ReachableProgram>(program);
    program = programCopy_->path().string();
  }
  ChildPlan plan{};
  plan.program = program.c_str();
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), options_.args.begin(), options_.args.end());
  for (std::string& a : arguments) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  std::vector<std::string> environment = childEnvironment();
  for (std::string& e : environment) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  std::string directory = options_.workingDirectory.string();
  plan.directory = directory.empty() ? nullptr : directory.c_str();
  plan.slave = slave_;
  plan.controllingTerminal = options_.controllingTerminal;
  plan.setUid = options_.uid.has_value();
  plan.uid = options_.uid.value_or(0);
  plan.setGid = options_.gid.has_value();
  plan.gid = options_.gid.value_or(0);

  // Pipes: [0] read end, [1] write end; the child gets the end it uses.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const Stream streams[3] = {options_.stdinStream, options_.stdoutStream, options_.stderrStream};
  for (int i = 0; i < 3; ++i) {
    if (streams[i] == Stream::Pipe && ::pipe2(pipes[i], O_CLOEXEC) < 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return false;
    }
    plan.streams[i] = streams[i] == Stream::Terminal  ? slave_
                      : streams[i] == Stream::DevNull ? -1
                      : i == 0                        ? pipes[i][0]
                                                      : pipes[i][1];
  }
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) < 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return false;
  }
  plan.errorPipe = errorPipe[1];

  pid_ = ::fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return false;
  }
  if (pid_ == 0) runChild(plan);
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));

  ::close(errorPipe[1]);
  // stdin from a pipe reads its end at once: both ends close here. Of stdout
  // and stderr only the read ends stay with the session.
  closeFd(pipes[0][0]);
  closeFd(pipes[0][1]);
  closeFd(pipes[1][1]);
  closeFd(pipes[2][1]);
  stdoutPipe_ = pipes[1][0];
  stderrPipe_ = pipes[2][0];
  for (int fd : {stdoutPipe_, stderrPipe_}) {
    if (fd >= 0) setNonBlocking(fd);
  }
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(errorPipe[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  if (n > 0) {
    reap(true);
    ADD_FAILURE() << "cannot start " << options_.program << ": " << std::strerror(childError);
    return false;
  }
  return true;
}

}  // namespace kvsave::test

namespace kvsave::test {

bool PtySession::pumpOnce(Millis timeout) {
  pollfd fds[4];
  nfds_t count = 0;
  auto watch = [&](int fd) {
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  };
  watch(masterAtEnd_ ? -1 : master_);
  watch(stdoutPipe_);
  watch(stderrPipe_);
  watch(running() ? pidfd_ : -1);
  // Without a pidfd the child's end is noticed by looking every 20 ms.
  int wait = static_cast<int>(timeout.count());
  if (running() && pidfd_ < 0 && wait > 20) wait = 20;
  if (const std::optional<Millis> next = sendDueAnswers())
    wait = std::min(wait, static_cast<int>(next->count()));
  int ready = ::poll(fds, count, wait);
  if (ready < 0 && errno != EINTR) {
    ADD_FAILURE() << "poll: " << std::strerror(errno);
    return false;
  }
  bool progress = false;
  for (nfds_t i = 0; i < count && ready > 0; ++i) {
    if (fds[i].revents == 0) continue;
    progress = true;
    if (fds[i].fd == master_) {
      if (!readAvailable(master_, output_, [this](const char* d, std::size_t n) { feed(d, n); })) {
        masterAtEnd_ = true;
      }
    } else if (fds[i].fd == stdoutPipe_) {
      if (!readAvailable(stdoutPipe_, stdout_, nullptr)) closeFd(stdoutPipe_);
    } else if (fds[i].fd == stderrPipe_) {
      if (!readAvailable(stderrPipe_, stderr_, nullptr)) closeFd(stderrPipe_);
    }
  }
  if (running()) progress = reap(false) || progress;
  return progress;
}

std::optional<Millis> PtySession::sendDueAnswers() {
  const auto now = std::chrono::steady_clock::now();
  auto answer = delayedAnswers_.begin();
  for (; answer != delayedAnswers_.end() && answer->due <= now; ++answer) {
    if (master_ >= 0) {
      ssize_t ignored = ::write(master_, answer->bytes.data(), answer->bytes.size());
      (void)ignored;
    }
  }
  delayedAnswers_.erase(delayedAnswers_.begin(), answer);
  if (delayedAnswers_.empty()) return std::nullopt;
  return std::chrono::ceil<Millis>(delayedAnswers_.front().due - now);
}

void PtySession::feed(const char* data, std::size_t length) {
  vterm_input_write(terminal_->vt, data, length);
  refreshCursor();
}

void PtySession::refreshCursor() {
  VTermPos position;
  vterm_state_get_cursorpos(terminal_->state, &position);
  // libvterm counts from 0 and the session from 1, as cursor addresses in escape sequences do.
  cursorRow_ = position.row + 1;
  cursorColumn_ = position.col + 1;
}

std::optional<termios> PtySession::readSlaveTermios() const {
  termios state{};
  if (slave_ >= 0) {
    if (::tcgetattr(slave_, &state) == 0) return state;
    return std::nullopt;
  }
  // After a hangup the session's own descriptor is dead: a fresh one reads it.
  int fd = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool ok = ::tcgetattr(fd, &state) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return state;
}

std::optional<termios> PtySession::slaveTermios() const {
  // After the end the stored snapshot answers, because the slave has been closed.
  if (status_) return termiosAtEnd_;
  return readSlaveTermios();
}

bool PtySession::reap(bool block) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  // With WNOHANG waitpid gives 0 while the child still runs, which ends here as false.
  if (result != pid_) return false;
  status_ = status;
  // Read before drainAfterExit closes the slave, while the session's own descriptor still gives
  // the settings.
  termiosAtEnd_ = readSlaveTermios();
  closeFd(pidfd_);
  drainAfterExit();
  return true;
}

// The child is gone: once the session's slave descriptor closes too, the
// master reads what is still buffered and then its end, so nothing is lost.
void PtySession::drainAfterExit() {
  closeFd(slave_);
  auto deadline = Clock::now() + Millis(3000);
  while ((!masterAtEnd_ && master_ >= 0) || stdoutPipe_ >= 0 || stderrPipe_ >= 0) {
    // A process the program left behind can keep the slave or a pipe open; the deadline turns that
    // endless wait into a reported failure.
    if (remainingMillis(deadline) == 0) {
      ADD_FAILURE() << "the pty or a pipe did not reach its end after the program ended";
      return;
    }
    pumpOnce(Millis(remainingMillis(deadline)));
  }
}

void PtySession::killChild() {
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so waiting without a limit is bearable here.
  reap(true);
}

ExitStatus PtySession::exitStatus() const {
  ExitStatus result;
  result.timedOut = timedOut_;
  // A timed-out run reports nothing but timedOut, since its wait status would describe the
  // harness's own SIGKILL.
  if (!status_ || timedOut_) return result;
  result.exited = WIFEXITED(*status_);
  result.code = result.exited ? WEXITSTATUS(*status_) : -1;
  result.signaled = WIFSIGNALED(*status_);
  result.signal = result.signaled ? WTERMSIG(*status_) : 0;
  return result;
}

ExitStatus PtySession::waitForExit(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (running()) {
    if (remainingMillis(deadline) == 0) {
      // Set before the kill, so that the status in the dump below already reads as a timeout.
      timedOut_ = true;
      killChild();
      ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms\n" << dump();
      break;
    }
    pumpOnce(Millis(remainingMillis(deadline)));
  }
  return exitStatus();
}

::testing::AssertionResult PtySession::waitFor(const std::function<bool()>& predicate, std::string_view what,
                                               Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The predicate comes before the checks for end and timeout. A state reached with the
    // program's last output therefore still counts, and a timeout of 0 looks once.
    if (predicate()) return ::testing::AssertionSuccess();
    if (!running()) {
      return ::testing::AssertionFailure()
             << "the program ended (" << exitStatus().describe() << ") before: " << what << "\n"
             << dump();
    }
    if (remainingMillis(deadline) == 0) {
      return ::testing::AssertionFailure()
             << "timed out after " << timeout.count() << " ms waiting for: " << what << "\n"
             << dump();
    }
    pumpOnce(Millis(remainingMillis(deadline)));
  }
}

::testing::AssertionResult PtySession::waitForText(int row, int column, std::string_view text,
                                                   Millis timeout) {
  std::string wanted(text);
  // The text's length in cells: its UTF-8 lead bytes.
  int cells = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: C3 96 6C is three bytes but two
  // cells. This assumes that each character takes one cell.
  for (char c : wanted) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  std::string what =
      "\"" + wanted + "\" at row " + std::to_string(row) + ", column " + std::to_string(column);
  return waitFor([&] { return textAt(row, column, cells) == wanted; }, what, timeout);
}

void PtySession::pumpFor(Millis duration) {
  auto deadline = Clock::now() + duration;
  while (remainingMillis(deadline) > 0) {
    // With the program gone and the master at its end nothing more can be drawn, so the rest of
    // the time is not waited out.
    if (!running() && masterAtEnd_) return;
    pumpOnce(Millis(remainingMillis(deadline)));
  }
}

bool PtySession::type(std::string_view keys, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (!keys.empty()) {
    if (master_ < 0) {
      ADD_FAILURE() << "typing after the master was closed";
      return false;
    }
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n > 0) {
      // A write may take only part of the keys; the loop goes on with the rest.
      keys.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // EAGAIN means the input queue is full and EINTR an interruption; both are tried again until
    // the deadline.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      ADD_FAILURE() << "typing: " << std::strerror(errno);
      return false;
    }
    if (remainingMillis(deadline) == 0) {
      ADD_FAILURE() << "typing: the program did not take the keys in time\n" << dump();
      return false;
    }
    // The input queue is full: let the program read while its output flows.
    pollfd fd{master_, POLLOUT, 0};
    ::poll(&fd, 1, 5);
    // Reading the output here prevents a deadlock: a program stuck writing to a full terminal
    // would not get round to reading the keys.
    pumpOnce(Millis(0));
  }
  pumpOnce(Millis(0));
  return true;
}

void PtySession::resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel sends SIGWINCH to the terminal's foreground process group when the size changes.
  // The model is resized below so that later output lands on a screen of the same size.
  if (master_ >= 0 && ::ioctl(master_, TIOCSWINSZ, &size) < 0) {
    ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
  }
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(terminal_->vt, rows, columns);
  // Resizing the model can move its cursor, so the stored position is read again.
  refreshCursor();
}

void PtySession::sendSignal(int signal) {
  // Once the child is reaped its pid may belong to another process, so nothing is sent then.
  if (running()) ::kill(pid_, signal);
}

void PtySession::hangUp() {
  if (slave_ < 0) return;
  if (::ioctl(slave_, TIOCVHANGUP) == 0) {
    closeFd(slave_);
    return;
  }
  // No right to hang up a tty (EPERM), or no such call (ENOSYS: qemu-user
  // does not emulate it): the master's close does it, as a terminal window's
  // does. What the program wrote before is read first.
  if (errno != EPERM && errno != ENOSYS) ADD_FAILURE() << "TIOCVHANGUP: " << std::strerror(errno);
  while (!masterAtEnd_ && pumpOnce(Millis(0))) {
  }
  closeMaster();
}

void PtySession::closeMaster() {
  closeFd(master_);
  // Marks the output as finished, so that pumpFor can return as soon as the program has ended.
  masterAtEnd_ = true;
}

// --- screen ---------------------------------------------------------------

Cell PtySession::cell(int row, int column) const {
  Cell result;
  if (row < 1 || row > rows_ || column < 1 || column > columns_) {
    ADD_FAILURE() << "no cell at row " << row << ", column " << column;
    return result;
  }
  VTermScreenCell raw{};
  vterm_screen_get_cell(terminal_->screen, VTermPos{row - 1, column - 1}, &raw);
  result.text.clear();
  // A cell can hold a base character and combining ones, ended by 0. 0xFFFFFFFF marks the second
  // half of a double-width character, which therefore reads as a blank.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0 && raw.chars[i] != 0xFFFFFFFFu; ++i) {
    appendUtf8(result.text, raw.chars[i]);
  }
  if (result.text.empty()) result.text = " ";
  result.codePoint = raw.chars[0] == 0 || raw.chars[0] == 0xFFFFFFFFu ? U' ' : raw.chars[0];
  // colourSource collects both halves while the colours are mapped, for example "idx 6 on
  // default".
  result.foreground = ansiIndexOf(terminal_->state, raw.fg, false, result.colourSource);
  result.colourSource += " on ";
  result.background = ansiIndexOf(terminal_->state, raw.bg, true, result.colourSource);
  result.bold = raw.attrs.bold;
  result.blink = raw.attrs.blink;
  result.reverse = raw.attrs.reverse;
  result.underline = raw.attrs.underline != 0;
  if (result.reverse) {
    // Swapped so that callers compare the colours as they appear on the screen. colourSource keeps
    // the order in which libvterm held them and says so.
    std::swap(result.foreground, result.background);
    result.colourSource += ", reversed";
  }
  return result;
}

std::string PtySession::textAt(int row, int column, int length) const {
  std::string text;
  // The text is cut at the right edge instead of wrapping, so it can be shorter than length.
  for (int c = column; c < column + length && c <= columns_; ++c) text += cell(row, c).text;
  return text;
}

std::string PtySession::rowText(int row, Trailing trailing) const {
  std::string text = textAt(row, 1, columns_);
  if (trailing == Trailing::Trim) {
    std::size_t end = text.find_last_not_of(' ');
    // A row of blanks alone has no last character to keep and becomes empty.
    text.erase(end == std::string::npos ? 0 : end + 1);
  }
  return text;
}

std::string PtySession::dump() const {
  std::ostringstream out;
  out << "screen " << rows_ << "x" << columns_ << ", cursor at row " << cursorRow_ << ", column "
      << cursorColumn_ << (cursorVisible_ ? " (visible)" : " (hidden)")
      << (altScreen_ ? ", alternate screen" : "") << ", " << (running() ? "running" : exitStatus().describe())
      << "\n";
  for (int row = 1; row <= rows_; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d", row);
    out << number << "|" << rowText(row, Trailing::Keep) << "|\n";
  }
  return out.str();
}

std::string PtySession::dumpColours() const {
  auto digit = [](int colour) {
    if (colour == kDefaultColour) return 'd';
    if (colour == kOtherColour) return '?';
    // An index of 0 to 15 picks one hex digit, so 12 shows as c; the two special values had to be
    // handled before it.
    return "0123456789abcdef"[colour];
  };
  std::ostringstream out;
  out << "foreground (f) and background (b), ANSI index in hex, d default, ? other\n";
  for (int row = 1; row <= rows_; ++row) {
    std::string fg, bg;
    for (int column = 1; column <= columns_; ++column) {
      Cell c = cell(row, column);
      fg += digit(c.foreground);
      bg += digit(c.background);
    }
    char number[16];
    std::snprintf(number, sizeof number, "%2d", row);
    // Two lines per row, foreground above background, keep both colours of a cell in the same text
    // column.
    out << number << "f|" << fg << "|\n" << number << "b|" << bg << "|\n";
  }
  return out.str();
}

}  // namespace kvsave::test
