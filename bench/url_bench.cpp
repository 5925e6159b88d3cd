/* The URL parser against uriparser, GUri and the URL interface of curl, over ten URLs of everyday
 * shapes. uriparser gives ranges in the text and copies nothing; all others copy the parts. */

#include <array>
#include <cstdlib>

#include <curl/curl.h>
#include <glib.h>
#include <uriparser/Uri.h>

#include <vellib/velurl.h>

#include "bench.h"

namespace {

const std::array<const char *, 10> kUrls = {
    "http://example.com/",
    "https://www.example.org/index.html",
    "http://localhost:8080/api/v1/items?limit=50&offset=100",
    "https://user:secret@files.example.net/archive/2024/report.pdf",
    "ftp://ftp.example.com/pub/linux/distributions/image.iso",
    "http://[2001:db8::7]:8080/status",
    "icap://10.0.0.5:1344/reqmod",
    "https://cdn.example.com/assets/js/app.min.js?v=1.2.3",
    "http://proxy.internal.example.com:3128/path/to/some/resource;type=a?x=1&y=2",
    "https://shop.example.com/products/category/shoes?color=black&size=42&sort=price&page=3",
};

void parse_vel(const char *url)
{
    velurl *parsed = vel_url_create();
    if (vel_url_set_url(parsed, url) != VEL_ERROR_NONE)
        abort();
    bench::keep(vel_url_get_host(parsed));
    vel_url_destroy(parsed);
}

void parse_vel_again(const char *url)
{
    static velurl *parsed = vel_url_create();
    if (vel_url_set_url(parsed, url) != VEL_ERROR_NONE)
        abort();
    bench::keep(vel_url_get_host(parsed));
}

void parse_uriparser(const char *url)
{
    UriUriA uri;
    const char *error;
    if (uriParseSingleUriA(&uri, url, &error) != URI_SUCCESS)
        abort();
    bench::keep(uri.hostText.first);
    uriFreeUriMembersA(&uri);
}

/* Only with these flags does it take the user name and the password apart. */
void parse_glib(const char *url)
{
    GUri *uri = g_uri_parse(url, G_URI_FLAGS_HAS_PASSWORD, nullptr);
    if (!uri)
        abort();
    bench::keep(g_uri_get_host(uri));
    g_uri_unref(uri);
}

void parse_curl(const char *url)
{
    CURLU *handle = curl_url();
    if (curl_url_set(handle, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        abort();
    bench::keep(handle);
    curl_url_cleanup(handle);
}

const struct {
    const char *name;
    void (*parse)(const char *url);
} kContenders[] = {
    {"vellib", parse_vel}, {"uriparser", parse_uriparser},    {"GUri", parse_glib},
    {"curl", parse_curl},  {"vellib again", parse_vel_again},
};

double sample(size_t contender)
{
    return bench::sample(200, kUrls.size(), [contender] {
        for (const char *url : kUrls)
            kContenders[contender].parse(url);
    });
}

} // namespace

int main()
{
    std::vector<double> medians = bench::take_turns(std::size(kContenders), 201, sample).medians();
    std::vector<std::string> names = bench::names_of(kContenders);

    /* The last contender is the first one's other use: a row of its own beside the same peers. */
    const double again = medians.back();
    medians.pop_back();
    names.pop_back();
    bench::print_header("ns a URL", names);
    bench::print_row("mean of 10, a parser for each", medians);
    medians[0] = again;
    bench::print_row("mean of 10, one parser for all", medians);
    return 0;
}
