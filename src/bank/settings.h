// The settings file TOLVACON.FIG: the three limits and the eleven colours.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bank/bank.h"
#include "host/host.h"

namespace tolvar {

void DecodeSettings(std::span<const uint8_t> bytes, BankSettings& settings);
void EncodeSettings(const BankSettings& settings, std::span<uint8_t> bytes);

// Fills bank.settings from TOLVACON.FIG, creating it first (120, 60, 120 and
// the host's colour scheme) when it does not exist. A file shorter than 17
// bytes is a runtime read fault; nothing is overwritten.
void LoadSettings(Host& host, Bank& bank);

// TOLVACON.FIG as it is, for a reader that must not create it: nullopt when
// it is missing, shorter than a record or cannot be read.
std::optional<BankSettings> ReadSettingsIfPresent(Host& host, const Bank& bank);

// Makes `settings` the live settings and replaces the file with one 17-byte
// record of them (settings editor). Takes the host for its file system.
void SaveSettings(Host& host, Bank& bank, const BankSettings& settings);

}  // namespace tolvar
