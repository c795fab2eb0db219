#pragma once

// Whether the maker's separate PC diagnostic application holds the device:
// its single-instance lock "QV-734" is held in the private runtime folder.
// The lock is only tested, never kept. A lock that cannot be set up there
// is logged once and counts as not running, so a stray file never marks the
// device busy for good.
bool IsPcApplicationRunning();

// The lock's name.
constexpr const char* kPcApplicationLockName = "QV-734";
