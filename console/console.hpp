#pragma once
// The console as the program's logic uses it: the text screen, the keyboard
// and the tones.
namespace kvsave {

class TextScreen;
class KeySource;
class ToneQueue;

struct Console {
  TextScreen& screen;
  KeySource& keys;
  ToneQueue& tones;
};

}  // namespace kvsave
