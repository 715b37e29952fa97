/*
 * Names plain `long` results of modal sessions, so callers can compare them as integers.
 */
#pragma once
// Responses of modal sessions, with macOS numbering.
namespace ondrel::platform {

using ModalResponse = long;
constexpr ModalResponse kModalResponseCancel = 0;
constexpr ModalResponse kModalResponseOK = 1;
constexpr ModalResponse kModalResponseStop = -1000;
constexpr ModalResponse kModalResponseAbort = -1001;
// Buttons count up from 1000: index 2 gives 1002.
constexpr ModalResponse kAlertFirstButtonReturn = 1000;
constexpr ModalResponse kAlertSecondButtonReturn = 1001;
constexpr ModalResponse kAlertThirdButtonReturn = 1002;

}  // namespace ondrel::platform
