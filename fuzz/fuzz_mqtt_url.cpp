// The --mqtt broker URL and the topic prefix: an accepted URL names a host and
// a port in range, TLS exactly for mqtts://, credentials that a C string
// carries whole; a refusal never shows the password. An accepted prefix has no
// wildcard and no empty level.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "FuzzCheck.h"
#include "config/MqttOptions.h"

using namespace marovin_host;

namespace {

// The PASS of SCHEME://USER:PASS@..., as typed; empty when there is none.
std::string typedPassword(const std::string &url)
{
    const std::string::size_type start = url.find("://");
    const std::string::size_type at = url.rfind('@');
    if (start == std::string::npos || at == std::string::npos || at < start)
        return std::string();
    const std::string::size_type colon = url.find(':', start + 3);
    return colon < at ? url.substr(colon + 1, at - colon - 1) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text = marovin_fuzz::text(data, size);
    MqttOptions o;
    std::string error;
    if (parseMqttUrl(text, &o, &error)) {
        check(!o.host.empty() && o.port >= 1 && o.port <= 65535 && error.empty());
        check(o.tls == (text.compare(0, 8, "mqtts://") == 0));
        check(o.password.empty() || !o.user.empty());
        check(o.user.find('\0') == std::string::npos && o.password.find('\0') == std::string::npos);
        check(o.host.find('\0') == std::string::npos);
    } else {
        const std::string password = typedPassword(text);
        // Letters and digits said once only in the URL: not in the value the message quotes.
        const std::string quoted = error.substr(0, error.rfind("' (expected"));
        const bool plain = std::all_of(password.begin(), password.end(), [](char c) { return std::isalnum(c & 0xFF); });
        if (plain && password.size() >= 4 && text.find(password) == text.rfind(password))
            check(quoted.find(password) == std::string::npos);
    }
    error.clear();
    if (validTopicPrefix(text, &error)) {
        check(!text.empty() && text.find_first_of(std::string("+#\0", 3)) == std::string::npos);
        check(text.find("//") == std::string::npos && text.front() != '/' && text.back() != '/');
    } else {
        check(!error.empty());
    }
    return 0;
}
