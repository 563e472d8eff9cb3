#pragma once
// Tones as samples on ALSA's "default" PCM. The library is loaded at run time
// (libasound.so.2), so the program runs where it is missing, and every message
// that ALSA itself would print is swallowed.
#include <memory>

#include "console/tone_queue.hpp"

namespace kvsave {

// The stream: 16-bit signed mono at 48 kHz, a square wave at a quarter of full
// scale, with a short lead of silence at the start of each run that keeps the
// device fed while the player thread wakes for the next span.
inline constexpr unsigned kAlsaRate = 48000;
inline constexpr int kAlsaAmplitude = 8192;
inline constexpr unsigned kAlsaLeadMilliseconds = 20;

// Nothing when the library is missing or "default" cannot be opened for
// 16-bit mono playback at kAlsaRate.
std::unique_ptr<ToneSink> openAlsaSink();

// Whether sink is an ALSA sink whose stream is running (sounding what it was
// given, not waiting for more): a tone shorter than the device's buffer must
// start it at once, not at the drain.
bool alsaStreamRunning(const ToneSink& sink);

// The first sample of a run's stream that lies at or after the given timer
// cycle of the run (lead not counted).
std::int64_t sampleAtCycle(std::int64_t cycle);

}  // namespace kvsave
