#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

// DES key set-up and encryption run under one process-wide lock, shared by every sign-in that uses DES.
std::mutex& vncDESLock();

// VNC authentication's key: the password's first 8 bytes, zero-padded, each byte bit-reversed.
std::array<uint8_t, 8> vncAuthenticationKey(std::span<const uint8_t> password);

// DES in ECB mode over whole 8-byte blocks, in place. Returns false when encryption fails.
bool desEncryptECB(const std::array<uint8_t, 8>& key, std::span<uint8_t> blocks);

// DES in CBC mode over whole 8-byte blocks, in place, one chain from `iv`. Returns false when
// encryption fails.
bool desEncryptCBC(const std::array<uint8_t, 8>& key, const std::array<uint8_t, 8>& iv, std::span<uint8_t> blocks);
