#pragma once

#include "Transport/VNCNetworkError.h"

#include <exception>
#include <optional>
#include <string>

// Plain-language texts for the operating system's network errors, found inside whatever error a
// route or the engine reported. The session shows them in place of an error's own description.
namespace NetworkFailure {

// The text for the network error inside `error`, or nothing when there is none or it has no text here.
std::optional<std::string> explain(const std::exception_ptr& error);

// The network error found in `error` or in what it wraps (at most 8 errors deep): through the
// engine's connection errors and std::nested_exception; a std::system_error counts as an errno.
// Protocol and authentication errors end the search with nothing.
std::optional<VNCNetworkError> underlyingNetworkError(const std::exception_ptr& error);

}  // namespace NetworkFailure
