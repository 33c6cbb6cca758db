// Outside input that a fuzz target (fuzz/) found mishandled, one row each,
// with what the host must do with it now.
#include "config/MqttOptions.h"
#include "config/StoreOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace marovin_host;

TEST(FuzzFindings, MqttUrls)
{
    const std::pair<std::string, bool> rows[] = {  // URL, ACCEPTED
        {"mqtt://user:pass@broker", true},
        // fuzz_mqtt_url: a NUL byte in the user or password (from a config
        // file) was taken, and libmosquitto's C string would have cut it there.
        {std::string("mqtt://qt\0tt@broker", 19), false},
        {std::string("mqtt://user:pa\0ss@broker", 24), false},
    };
    for (const auto &[url, accepted] : rows) {
        MqttOptions o;
        std::string error;
        EXPECT_EQ(parseMqttUrl(url, &o, &error), accepted) << error;
    }
}

TEST(FuzzFindings, HistorianUrlsHideThePassword)
{
    const std::pair<std::string, const char *> rows[] = {  // URL, PASSWORD
        {"postgresql://u:Secret99@host", "Secret99"},
        // A password with an '@' of its own: the part after it was shown.
        {"postgresql://u:pa@Secret99@host", "Secret99"},
        {"postgres://u:Secret99@@host:5432", "Secret99"},
    };
    for (const auto &[url, password] : rows) {
        std::string error;
        EXPECT_FALSE(checkHistorianUrl(url, &error)) << url;
        EXPECT_EQ(error.find(password), std::string::npos) << error;
    }
}
