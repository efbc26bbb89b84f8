// Runs and settings in memory, the temperature normalisation, times and checksums.
#include "campaign/Campaign.h"

#include <nettle/sha2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

void CampaignSettings_free(CampaignSettings *s)
{
    free(s->tolerances);
    free(s->tolerancesName);
    free(s->serialRegex);
    memset(s, 0, sizeof *s);
}

void CampaignRun_free(CampaignRun *run)
{
    free(run->magnet);
    free(run->fileName);
    free(run->stage);
    free(run->operatorName);
    free(run->bench);
    free(run->comment);
    free(run->units);
    memset(run, 0, sizeof *run);
}

void CampaignRuns_free(CampaignRuns *list)
{
    for (int32_t i = 0; i < list->count; i++)
        CampaignRun_free(&list->runs[i]);
    free(list->runs);
    list->runs = nullptr;
    list->count = 0;
}

void CampaignRuns_dropReference(CampaignRuns *list)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (list->runs[i].reference)
            CampaignRun_free(&list->runs[i]);
        else
            list->runs[kept++] = list->runs[i];
    }
    list->count = kept;
}

// ===== Temperature ===============================================================

// A permanent magnet's remanence, and with it every harmonic, changes by alpha per kelvin
// (NdFeB about -1e-3 / K); the units are ratios and do not change.
double CampaignRun_normalisedMain(const CampaignRun *run, const CampaignSettings *s)
{
    if (!s->hasCoefficient || !run->hasTemperature)
        return run->main;
    return run->main / (1 + s->coefficientPerK * (run->temperatureC - s->referenceC));
}

bool CampaignRun_lacksTemperature(const CampaignRun *run, const CampaignSettings *s)
{
    return s->hasCoefficient && !run->hasTemperature;
}

// ===== Time ======================================================================

// Reads exactly `digits` decimal digits at *p into *value.
static bool digitsAt(const char **p, int digits, int *value)
{
    *value = 0;
    for (int i = 0; i < digits; i++, (*p)++) {
        if (**p < '0' || **p > '9')
            return false;
        *value = *value * 10 + (**p - '0');
    }
    return true;
}

static bool isLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int Campaign_parseTime(const char *text, char *utc)
{
    const char *p = text;
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!digitsAt(&p, 4, &year) || *p++ != '-' || !digitsAt(&p, 2, &month) || *p++ != '-' ||
        !digitsAt(&p, 2, &day))
        return 0;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || month < 1 || month > 12 || day < 1 ||
        day > monthDays[month - 1] + (month == 2 && isLeap(year)))
        return 0;
    if (*p == 'T' || *p == ' ') {
        p++;
        if (!digitsAt(&p, 2, &hour) || *p++ != ':' || !digitsAt(&p, 2, &minute))
            return 0;
        if (*p == ':') {
            p++;
            if (!digitsAt(&p, 2, &second))
                return 0;
            if (*p == '.' || *p == ',') {
                p++;
                if (*p < '0' || *p > '9')
                    return 0;
                while (*p >= '0' && *p <= '9')
                    p++;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return 0;
    }
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    long long seconds;
    if (*p == 0) {
        t.tm_isdst = -1; // the machine's local time, as the bench's clock
        const time_t local = mktime(&t);
        if (local == static_cast<time_t>(-1))
            return 0;
        seconds = static_cast<long long>(local);
    } else {
        int offset = 0;
        if (*p == 'Z')
            p++;
        else if (*p == '+' || *p == '-') {
            const int sign = *p++ == '-' ? -1 : 1;
            int oh, om;
            if (!digitsAt(&p, 2, &oh))
                return 0;
            if (*p == ':')
                p++;
            if (!digitsAt(&p, 2, &om) || oh > 23 || om > 59)
                return 0;
            offset = sign * (oh * 3600 + om * 60);
        } else
            return 0;
        if (*p != 0)
            return 0;
        seconds = static_cast<long long>(timegm(&t)) - offset;
    }
    Campaign_formatTime(seconds, utc);
    return 1;
}

void Campaign_formatTime(long long seconds, char *utc)
{
    const time_t at = static_cast<time_t>(seconds);
    struct tm t;
    if (!gmtime_r(&at, &t) || strftime(utc, CAMPAIGN_TIME_ROOM, "%Y-%m-%dT%H:%M:%SZ", &t) == 0)
        snprintf(utc, CAMPAIGN_TIME_ROOM, "1970-01-01T00:00:00Z");
}

double Campaign_timeSeconds(const char *utc)
{
    struct tm t = {};
    if (sscanf(utc, "%4d-%2d-%2dT%2d:%2d:%2dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
               &t.tm_min, &t.tm_sec) != 6)
        return 0;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<double>(timegm(&t));
}

// ===== Checksums =================================================================

int Campaign_sha256(const void *data, size_t n, char *hex)
{
    // nettle's SHA-256 keeps its state on the stack: it allocates nothing and cannot fail.
    struct sha256_ctx context;
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_init(&context);
    sha256_update(&context, n, static_cast<const uint8_t *>(data));
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < SHA256_DIGEST_SIZE; i++) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[2 * SHA256_DIGEST_SIZE] = 0;
    return 1;
}
