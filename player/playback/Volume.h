#pragma once
// The player's process-wide volume, 0..100 (initially 100): set by the volume
// slider, applied by the audio callback.

void setPlaybackVolume(int nVolume);
int playbackVolume();
// SDL's mix volume for a player volume: volume / 100 x 128, truncated (0..128).
int mixVolumeFor(int nVolume);
