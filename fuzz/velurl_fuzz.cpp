#include <cstring>
#include <string>

#include <vellib/vellog.h>
#include <vellib/velmalloc.h>
#include <vellib/velurl.h>

#include "fuzz.h"
#include "util/velurl_internal.h"

int LLVMFuzzerInitialize(int *, char ***)
{
    vel_log_stderr_disable(nullptr);
    return 0;
}

/* The parts are pieces of the URL, and make up its local part again. */
static void check_parts(velurl *parsed, const std::string &url)
{
    const std::string scheme = vel_url_get_scheme(parsed), netloc = vel_url_get_netloc(parsed),
                      host = vel_url_get_host(parsed), localpart = vel_url_get_localpart(parsed);
    const char *username = vel_url_get_username(parsed), *password = vel_url_get_password(parsed);

    FUZZ_REQUIRE(url.starts_with(scheme + "://" + netloc));
    FUZZ_REQUIRE(netloc.find('/') == std::string::npos);
    FUZZ_REQUIRE(netloc.find(host) != std::string::npos);
    FUZZ_REQUIRE((username != nullptr) == (netloc.find('@') != std::string::npos));
    FUZZ_REQUIRE(!username || netloc.starts_with(username));
    FUZZ_REQUIRE(!password || netloc.starts_with(std::string(username) + ":" + password + "@"));
    FUZZ_REQUIRE(vel_url_get_port(parsed) <= 65535);
    FUZZ_REQUIRE(localpart == "/" || url.ends_with(localpart));

    std::string joined = vel_url_get_path(parsed);
    FUZZ_REQUIRE(joined.starts_with("/"));
    if (const char *params = vel_url_get_params(parsed))
        joined += std::string(";") + params;
    if (const char *query = vel_url_get_query(parsed))
        joined += std::string("?") + query;
    FUZZ_REQUIRE(joined == localpart);
}

/* A parser in use keeps what it has when the next URL is bad. */
static void check_parser(const std::string &url)
{
    velurl *parsed = vel_url_create();
    FUZZ_REQUIRE(parsed);
    FUZZ_REQUIRE(vel_url_set_url(parsed, "ftp://old:word@there/1;2?3") == VEL_ERROR_NONE);
    if (vel_url_set_url(parsed, url.c_str()) == VEL_ERROR_NONE)
        check_parts(parsed, url);
    else
        check_parts(parsed, "ftp://old:word@there/1;2?3");
    vel_url_destroy(parsed);
}

/* The host that is found can be put back in its place. */
static void check_host(const std::string &url)
{
    char *host;
    if (vel_url_get_host_from_url(url.c_str(), &host) != VEL_ERROR_NONE) {
        FUZZ_REQUIRE(!host);
        return;
    }
    char *same = nullptr;
    FUZZ_REQUIRE(vel_url_replace_host_in_url(url.c_str(), host, host, &same) == VEL_ERROR_NONE);
    FUZZ_REQUIRE(url == same);
    vel_free(same);
    vel_free(host);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string url(data, data + size);
    url.resize(strlen(url.c_str()));
    check_parser(url);
    check_host(url);
    return 0;
}
