// Outside input that a fuzz target (fuzz/) found mishandled, one row each,
// with what the host must do with it now.
#include "config/MqttOptions.h"
#include "config/StoreOptions.h"

#include <gtest/gtest.h>

#include <string>

using namespace marovin_host;

TEST(FuzzFindings, MqttUrls)
{
    const struct {
        std::string url;
        bool accepted;
    } rows[] = {
        {"mqtt://user:pass@broker", true},
        // fuzz_mqtt_url: a NUL byte in the user or password (from a config
        // file) was taken, and libmosquitto's C string would have cut it there.
        {std::string("mqtt://qt\0tt@broker", 19), false},
        {std::string("mqtt://user:pa\0ss@broker", 24), false},
    };
    for (const auto &r : rows) {
        MqttOptions o;
        std::string error;
        EXPECT_EQ(parseMqttUrl(r.url, &o, &error), r.accepted) << error;
    }
}

TEST(FuzzFindings, HistorianUrlsHideThePassword)
{
    const struct {
        std::string url;
        const char *password;
    } rows[] = {
        {"postgresql://u:Secret99@host", "Secret99"},
        // A password with an '@' of its own: the part after it was shown.
        {"postgresql://u:pa@Secret99@host", "Secret99"},
        {"postgres://u:Secret99@@host:5432", "Secret99"},
    };
    for (const auto &r : rows) {
        std::string error;
        EXPECT_FALSE(checkHistorianUrl(r.url, &error)) << r.url;
        EXPECT_EQ(error.find(r.password), std::string::npos) << error;
    }
}
