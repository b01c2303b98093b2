/*
 * Defines the exception the mouse feature throws, its two error domains and the fixed texts it
 * shows. Both factories set code 1, so callers tell errors apart by domain and message, not by
 * code.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace kivo {

// An error of the mouse feature: what() is the message the Mouse page shows; the domain says which
// part raised it.
class MouseError : public std::runtime_error {
  public:
    // The message becomes what(); the domain and code are kept alongside for callers that inspect
    // them.
    MouseError(std::string domain, int code, const std::string& message)
        : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

  private:
    std::string domain_;
    int code_;
};

// makeMouseError uses this domain for discovery and acceleration failures.
inline constexpr const char* mouseErrorDomain = "kivo Mouse";
inline constexpr const char* pointerResolutionErrorDomain = "kivo.MousePointerResolution";

// Device discovery and acceleration.
inline MouseError makeMouseError(const std::string& message) { return MouseError(mouseErrorDomain, 1, message); }
// Pointer resolution.
inline MouseError makePointerResolutionError(const std::string& message) {
    return MouseError(pointerResolutionErrorDomain, 1, message);
}

namespace mouseMessage {
// copyMouseServiceClients throws this when Input Monitoring access is not granted.
inline constexpr const char* inputMonitoring = "macOS is not granting kivo Input Monitoring access to control mice.";
// Also used when the permissions record cannot be read, and when no client or service list is
// available.
inline constexpr const char* servicesUnavailable = "Mouse services are unavailable.";
inline constexpr const char* noAccelerationSetting = "The connected mouse does not expose an acceleration setting.";
inline constexpr const char* accelerationNotApplied = "Could not apply mouse acceleration to the connected mouse.";
inline constexpr const char* noMouse = "No connected mouse is available.";
inline constexpr const char* noAdjustableResolution = "This mouse does not expose adjustable pointer resolution.";
inline constexpr const char* resolutionNotAccepted = "This mouse did not accept the pointer speed setting.";
inline constexpr const char* resolutionNotActivated = "This mouse did not activate the pointer speed setting.";
} // namespace mouseMessage

} // namespace kivo
