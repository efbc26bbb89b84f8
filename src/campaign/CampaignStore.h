// The store of a campaign: the few operations the campaign needs of its database, behind
// one opaque connection, so that another back end (a database server for benches writing
// from several machines) can stand in for the SQLite file without a change above it.
//
// The SQLite store keeps one file. It is opened in WAL mode with a busy timeout, so that
// several processes read and add at once; every run goes in with its harmonics and its raw
// file in one transaction, so that a run is wholly in or absent whatever stops the
// process. A file that is not a campaign database, is damaged, or has a newer schema is
// refused and left untouched; an older schema is upgraded in one transaction. Every text
// reaches SQL only through bound parameters.
//
// Failures are reported through RotCoilData_report (the hook, or the calling thread's
// trap) as "Campaign database '<path>': <what>".
//
// Ownership: CampaignStore_open returns a connection that CampaignStore_close releases.
// The runs and settings the queries fill belong to the caller (campaign/Campaign.h).
#ifndef ROTCOIL_CAMPAIGN_CAMPAIGNSTORE_H
#define ROTCOIL_CAMPAIGN_CAMPAIGNSTORE_H

#include <cstddef>
#include <cstdint>

#include "campaign/Campaign.h"

struct CampaignStore;

/// The schema version this build writes; an older database is upgraded to it on open.
constexpr int32_t CAMPAIGN_SCHEMA_VERSION = 2;

/// Creates the campaign database path with its settings. The file is built beside path
/// and linked into place only when complete; an existing path is refused. Returns 1; or 0
/// after reporting, with nothing left behind.
int CampaignStore_create(const char *path, const CampaignSettings *settings);

/// Opens the campaign database path (writable when write is 1), checks that it is one and
/// upgrades an older schema. Returns the connection; or null after reporting, with the
/// file as it was.
CampaignStore *CampaignStore_open(const char *path, int write);

/// Closes the connection; null is ignored.
void CampaignStore_close(CampaignStore *store);

/// The schema version of the open database (CAMPAIGN_SCHEMA_VERSION once open).
int32_t CampaignStore_version(CampaignStore *store);

/// Fills settings from the database. Returns 1; or 0 after reporting.
int CampaignStore_settings(CampaignStore *store, CampaignSettings *settings);

/// Adds run (its id is set) with its raw file compressed (zstd, rawSize bytes once
/// decompressed) in one transaction, unless a run of the same SHA-256 is there: then
/// *held is its id and nothing is added (*held is 0 otherwise). Returns 1; or 0 after
/// reporting, with nothing added.
int CampaignStore_addRun(CampaignStore *store, CampaignRun *run, const void *compressed,
                         size_t compressedSize, int64_t *held);

/// The id of the run of that SHA-256 in *id, 0 when there is none. Returns 1; or 0 after
/// reporting.
int CampaignStore_findHash(CampaignStore *store, const char *sha256, int64_t *id);

/// The current run of every magnet (within stage unless null), by magnet name, each with
/// magnetRuns set. Returns 1; or 0 after reporting, with out empty.
int CampaignStore_currentRuns(CampaignStore *store, const char *stage, CampaignRuns *out);

/// Every run of magnet, by measured_at then id. Returns 1; or 0 after reporting.
int CampaignStore_history(CampaignStore *store, const char *magnet, CampaignRuns *out);

/// Every run, by id (withUnits 0 leaves units null and nharm as stored). Returns 1; or 0
/// after reporting.
int CampaignStore_allRuns(CampaignStore *store, int withUnits, CampaignRuns *out);

/// The stored raw file of run id, decompressed: a malloc block of *size bytes in *data.
/// Returns 1; or 0 after reporting (no such run, a damaged blob, memory).
int CampaignStore_raw(CampaignStore *store, int64_t id, unsigned char **data, size_t *size);

/// The file's path, for messages.
const char *CampaignStore_path(const CampaignStore *store);

#endif
