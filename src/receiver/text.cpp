/*
 * Joins the failed call's name and strerror's text into one message.
 */
#include "receiver/text.h"

#include <cstring>

namespace relay {

std::string error_text(const sysio::Error& error) {
    return std::string(error.call) + ": " + std::strerror(error.number);
}

}  // namespace relay
