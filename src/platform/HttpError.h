#pragma once
// URL-loading errors with the platform's numbering, so retry rules and callers that compare codes
// keep their documented values. Thrown inside tasks by the HTTP client and the sockets.
#include <exception>
#include <string>
#include <string_view>

namespace ondrel::platform {

enum class URLErrorCode : int {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  dnsLookupFailed = -1006,
  httpTooManyRedirects = -1007,
  resourceUnavailable = -1008,
  notConnectedToInternet = -1009,
  redirectToNonExistentLocation = -1010,
  badServerResponse = -1011,
  userCancelledAuthentication = -1012,
  userAuthenticationRequired = -1013,
  zeroByteResource = -1014,
  cannotDecodeRawData = -1015,
  cannotDecodeContentData = -1016,
  cannotParseResponse = -1017,
  dataLengthExceedsMaximum = -1103,
  secureConnectionFailed = -1200,
  serverCertificateHasBadDate = -1201,
  serverCertificateUntrusted = -1202,
  serverCertificateHasUnknownRoot = -1203,
  serverCertificateNotYetValid = -1204,
  clientCertificateRejected = -1205,
  clientCertificateRequired = -1206,
  cannotLoadFromNetwork = -2000,
};

// The English description the platform gives each code.
std::string_view defaultMessage(URLErrorCode code);

class HttpError : public std::exception {
 public:
  explicit HttpError(URLErrorCode code, std::string message = {})
      : code(code),
        message(message.empty() ? std::string(defaultMessage(code)) : std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }
  int numericCode() const { return static_cast<int>(code); }
  bool operator==(const HttpError& other) const {
    return code == other.code && message == other.message;
  }

  URLErrorCode code;
  std::string message;
};

}  // namespace ondrel::platform
