#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vellib/vellib.h>

#include "support/allocfail.h"
#include "support/assertion.h"
#include "support/logcapture.h"
#include "support/oom.h"
#include "support/rows.h"

using namespace support;
using testing::ElementsAre;
using testing::IsEmpty;

static const char kModule[] = "util/velpem2der";
static const char kBase64Module[] = "util/velbase64";
static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
static const std::string kEnd = "-----END CERTIFICATE-----";
static const std::string kOne = kBegin + "\nb25l\n" + kEnd + "\n";
static const std::string kTwo = kBegin + "\ndHdv\n" + kEnd + "\n";
static const std::string kBad = kBegin + "\nb2*l\n" + kEnd + "\n";

/* From a block of its own size, so that a read beyond the end shows; it is gone afterwards. */
static velpem2der *create(const std::string &text, vel_error_t *errorptr)
{
    auto copy = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), copy.get());
    return vel_pem2der_create(copy.get(), text.size(), errorptr);
}

struct delivery {
    vel_error_t result;
    std::string der;

    bool operator==(const delivery &) const = default;
};

static std::ostream &operator<<(std::ostream &out, const delivery &what)
{
    return out << what.result << " " << testing::PrintToString(what.der);
}

static delivery next(velpem2der *pem)
{
    char dirt = 0;
    void *buffer = &dirt;
    size_t length = 77;
    const vel_error_t result = vel_pem2der_next(pem, &buffer, &length);
    if (result != VEL_ERROR_NONE) {
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(length, 0u);
        return {result, ""};
    }
    EXPECT_NE(buffer, nullptr);
    const std::string der(static_cast<char *>(buffer), length);
    vel_free(buffer);
    return {result, der};
}

struct pem_case {
    const char *name;
    std::string text;
    std::vector<std::string> certificates; /* delivered one after the other */
    vel_error_t end;                       /* the result of every call after these */
    std::vector<log_line> lines = {};      /* of one such call */
};

static void PrintTo(const pem_case &row, std::ostream *out)
{
    *out << testing::PrintToString(row.text);
}

static log_line undecodable(const char *error)
{
    return {kModule, 7, "unable to decode certificate, error " + std::string(error)};
}

static log_line invalid(const char *byte)
{
    return {kBase64Module, 6,
            "invalid input character 0x" + std::string(byte) + " for base64 decoder"};
}

static const vel_error_t kEof = VEL_ERROR_END_OF_FILE;

static const pem_case kPemCases[] = {
    {"One", kOne, {"one"}, kEof},
    {"Two", kOne + kTwo, {"one", "two"}, kEof},
    {"TwoWithoutALineBetween",
     kBegin + "b25l" + kEnd + kBegin + "dHdv" + kEnd,
     {"one", "two"},
     kEof},
    {"CrLf",
     kBegin + "\r\nb2\r\n5l\r\n" + kEnd + "\r\n" + kBegin + "\r\ndHdv\r\n" + kEnd + "\r\n",
     {"one", "two"},
     kEof},
    {"CarriageReturnAlone", kBegin + "\rb25l" + kEnd, {"one"}, kEof},
    {"LineFeedBeforeCarriageReturn", kBegin + "\n\rb25l" + kEnd, {"one"}, kEof},
    {"BlankLines", kBegin + "\n\n \n b25l \n\n" + kEnd, {"one"}, kEof},
    {"TextBefore", "subject=x\n-----BEGIN\n" + kOne, {"one"}, kEof},
    {"TextBetweenAndBehind", kOne + "text -----BEGIN\n" + kTwo + "text", {"one", "two"}, kEof},
    {"OtherBlocksAreSkipped",
     "-----BEGIN RSA PRIVATE KEY-----\nx!\n-----END RSA PRIVATE KEY-----\n" + kOne +
         "-----BEGIN X509 CRL-----\nx!\n-----END X509 CRL-----\n" + kTwo,
     {"one", "two"},
     kEof},
    {"TrustedLabelIsAnother",
     kOne + "-----BEGIN TRUSTED CERTIFICATE-----\n" + kTwo,
     {"one", "two"},
     kEof},
    {"LowerCaseMarkerIsNone", kOne + "-----begin certificate-----\nb25l\n" + kEnd, {"one"}, kEof},
    {"EndMarkerBeforeTheFirstBegin", kEnd + kOne, {"one"}, kEof},
    {"EndMarkerBetween", kOne + kEnd + kTwo, {"one", "two"}, kEof},
    {"NulBytesBetween", kOne + std::string(3, 0) + kTwo, {"one", "two"}, kEof},
    {"Empty", kBegin + "\n" + kEnd, {""}, kEof},
    {"EmptyWithoutALine", kBegin + kEnd + kTwo, {"", "two"}, kEof},
    {"Unpadded", kBegin + "\nb24\n" + kEnd, {"on"}, kEof},

    {"OnlyTheBeginMarker", kBegin, {}, VEL_ERROR_INCOMPLETE},
    {"BeginMarkerAndCarriageReturn", kBegin + "\r", {}, VEL_ERROR_INCOMPLETE},
    {"BeginMarkerAndLineFeed", kBegin + "\n", {}, VEL_ERROR_INCOMPLETE},
    {"EndsInsideTheSecond", kOne + kBegin + "\ndHdv\n", {"one"}, VEL_ERROR_INCOMPLETE},
    {"EndsInsideTheEndMarker",
     kOne + kBegin + "\ndHdv\n-----END CERTIFICATE----",
     {"one"},
     VEL_ERROR_INCOMPLETE},
    {"LowerCaseEndMarkerIsNone",
     kBegin + "\nb25l\n-----end certificate-----",
     {},
     VEL_ERROR_INCOMPLETE},
    {"EndsInsideTheBeginMarker", kOne + kBegin.substr(0, kBegin.size() - 1), {"one"}, kEof},

    {"ABadOneBlocksThoseBehind",
     kOne + kBad + kTwo,
     {"one"},
     VEL_ERROR_INVALID_ARGUMENT,
     {invalid("2a"), undecodable("22 (invalid argument)")}},
    {"PemHeaderLines",
     kBegin + "\nProc-Type: 4\n\nb25l\n" + kEnd,
     {},
     VEL_ERROR_INVALID_ARGUMENT,
     {invalid("2d"), undecodable("22 (invalid argument)")}},
    {"BeginMarkerInsideTheBody",
     kBegin + "\nb25l\n" + kTwo,
     {},
     VEL_ERROR_INVALID_ARGUMENT,
     {invalid("2d"), undecodable("22 (invalid argument)")}},
    {"ThreePaddings",
     kBegin + "\nbw===\n" + kEnd,
     {},
     VEL_ERROR_INVALID_SYNTAX,
     {{kBase64Module, 6, "more than two padding characters present"},
      undecodable("209 (invalid syntax)")}},
};

class Velpem2der : public testing::TestWithParam<pem_case> {};

TEST_P(Velpem2der, Deliveries)
{
    log_capture log;
    vel_error_t error = 77;
    velpem2der *pem = create(GetParam().text, &error);
    ASSERT_NE(pem, nullptr);
    EXPECT_EQ(error, VEL_ERROR_NONE);
    for (const std::string &certificate : GetParam().certificates)
        EXPECT_EQ(next(pem), (delivery{VEL_ERROR_NONE, certificate}));
    EXPECT_THAT(log.take(), IsEmpty());
    for (int call = 0; call < 3; call++) {
        EXPECT_EQ(next(pem), (delivery{GetParam().end, ""}));
        EXPECT_EQ(log.take(), GetParam().lines);
    }
    vel_pem2der_destroy(pem);
}

INSTANTIATE_TEST_SUITE_P(Table, Velpem2der, testing::ValuesIn(kPemCases), row_name());

TEST(Velpem2derCreate, WithoutABeginMarkerNothingIsFound)
{
    log_capture log;
    const std::string texts[] = {"",
                                 "x",
                                 kBegin.substr(0, kBegin.size() - 1),
                                 kEnd,
                                 "-----BEGIN TRUSTED CERTIFICATE-----\nb25l\n" + kEnd,
                                 "-----begin certificate-----\nb25l\n" + kEnd,
                                 std::string(50, 0)};
    for (const std::string &text : texts) {
        vel_error_t error = 77;
        EXPECT_EQ(create(text, &error), nullptr) << text;
        EXPECT_EQ(error, VEL_ERROR_NOT_FOUND);
        EXPECT_THAT(log.take(),
                    ElementsAre(log_line{kModule, 13, "the buffer is not in PEM format"}));
        EXPECT_EQ(create(text, nullptr), nullptr) << text;
        log.clear();
    }
}

TEST(Velpem2derCreate, TheErrorPointerMayBeNull)
{
    velpem2der *pem = create(kOne, nullptr);
    ASSERT_NE(pem, nullptr);
    EXPECT_EQ(next(pem), (delivery{VEL_ERROR_NONE, "one"}));
    vel_pem2der_destroy(pem);
}

TEST(Velpem2derMemory, CreateLogsWhatWasMissing)
{
    log_capture log;
    const auto failures = allocfail_each(log, [] {
        vel_error_t error = 77;
        velpem2der *pem = create("text" + kOne, &error);
        EXPECT_EQ(error, pem ? VEL_ERROR_NONE : VEL_ERROR_NO_MEMORY);
        if (pem)
            vel_pem2der_destroy(pem);
        return pem != nullptr;
    });
    EXPECT_THAT(failures,
                ElementsAre(ElementsAre(log_line{
                                kModule, 7, "not enough memory for PEM to DER conversion context"}),
                            ElementsAre(log_line{
                                kModule, 7, "not enough memory for the PEM certificate buffer"})));
}

TEST(Velpem2derMemory, NextWithoutMemoryCanBeTriedAgain)
{
    log_capture log;
    velpem2der *pem = create(kOne + kTwo, nullptr);
    ASSERT_NE(pem, nullptr);
    {
        malloc_watch all(1, SIZE_MAX);
        EXPECT_EQ(next(pem), (delivery{VEL_ERROR_NO_MEMORY, ""}));
    }
    EXPECT_EQ(next(pem), (delivery{VEL_ERROR_NONE, "one"}));
    EXPECT_EQ(next(pem), (delivery{VEL_ERROR_NONE, "two"}));

    const auto failures = allocfail_each(log, [] {
        velpem2der *single = nullptr;
        {
            malloc_pause pause;
            single = create(kOne, nullptr);
        }
        const delivery out = next(single);
        vel_pem2der_destroy(single);
        return out.result == VEL_ERROR_NONE;
    });
    EXPECT_THAT(failures, ElementsAre(ElementsAre(
                              log_line{kBase64Module, 7,
                                       "not enough memory for the destination buffer (4 bytes)"},
                              undecodable("12 (not enough memory)"))));
    vel_pem2der_destroy(pem);
}

static bool pem_life()
{
    velpem2der *pem = vel_pem2der_create(kOne.data(), kOne.size(), nullptr);
    if (!pem)
        return false;
    const bool good = next(pem) == delivery{VEL_ERROR_NONE, "one"};
    if (good) {
        EXPECT_EQ(next(pem), (delivery{kEof, ""}));
    }
    vel_pem2der_destroy(pem);
    return good;
}

TEST(Velpem2derOom, Life)
{
    vel_oom_drive(pem_life);
}

TEST(Velpem2derDeathTest, Assertions)
{
    void *buffer = nullptr;
    size_t length = 0;
    velpem2der *pem = create(kOne, nullptr);
    EXPECT_DEATH(vel_pem2der_create(nullptr, 0, nullptr),
                 asserts("pembuffer != NULL", "vel_pem2der_create"));
    EXPECT_DEATH(vel_pem2der_next(nullptr, &buffer, &length),
                 asserts("velpem2der != NULL", "vel_pem2der_next"));
    EXPECT_DEATH(vel_pem2der_next(pem, nullptr, &length),
                 asserts("bufferptr != NULL", "vel_pem2der_next"));
    EXPECT_DEATH(vel_pem2der_next(pem, &buffer, nullptr),
                 asserts("buflenptr != NULL", "vel_pem2der_next"));
    EXPECT_DEATH(vel_pem2der_destroy(nullptr),
                 asserts("velpem2der != NULL", "vel_pem2der_destroy"));
    vel_pem2der_destroy(pem);
}
