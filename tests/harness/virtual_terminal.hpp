#pragma once
// An in-process terminal on libvterm's screen, for the renderer's test and its
// fuzz target: it is fed the renderer's bytes and shows what a terminal shows.
// Header only, with no test library, so that the fuzz build can use it.
#include <vterm.h>

#include <string>
#include <string_view>
#include <utility>

namespace kvsave::test {

// A libvterm terminal that counts bells, lines scrolled off the top and the
// cursor's visibility. libvterm erases in the current colour; without
// erasesInColour it erases in its default colours, as GNU screen does by
// default: each ED and EL is wrapped in DECSC, SGR 0 and DECRC, which keep the
// cursor and the pen.
class VirtualTerminal {
 public:
  VirtualTerminal(int rows, int columns, bool erasesInColour = true)
      : vt_(vterm_new(rows, columns)), erasesInColour_(erasesInColour) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &VirtualTerminal::onProp;
    callbacks_.bell = &VirtualTerminal::onBell;
    callbacks_.sb_pushline = &VirtualTerminal::onPushLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~VirtualTerminal() { vterm_free(vt_); }
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  void feed(std::string_view bytes) {
    const std::string input = erasesInColour_ ? std::string(bytes) : eraseInDefaultColours(bytes);
    vterm_input_write(vt_, input.data(), input.size());
  }
  void resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    return c;
  }
  std::pair<int, int> cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row + 1, p.col + 1};
  }

  int bells = 0;
  int linesScrolledOff = 0;
  bool cursorVisible = true;

 private:
  static int onProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<VirtualTerminal*>(user)->cursorVisible = value->boolean;
    return 1;
  }
  static int onBell(void* user) {
    ++static_cast<VirtualTerminal*>(user)->bells;
    return 1;
  }
  static int onPushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<VirtualTerminal*>(user)->linesScrolledOff;
    return 1;
  }

  static std::string eraseInDefaultColours(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (bytes.substr(i, 2) != "\x1b[") {
        out += bytes[i++];
        continue;
      }
      std::size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
      const std::string_view sequence = bytes.substr(i, end + 1 - i);
      const bool erase = end < bytes.size() && (bytes[end] == 'J' || bytes[end] == 'K');
      out += erase ? "\x1b"
                     "7\x1b[0m" +
                         std::string(sequence) +
                         "\x1b"
                         "8"
                   : std::string(sequence);
      i = end + 1;
    }
    return out;
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool erasesInColour_;
};

}  // namespace kvsave::test
