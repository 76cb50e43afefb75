#pragma once
// The backup file as text, on the native side: written out from a snapshot
// exactly as the page writes the document (JSON.stringify with two spaces),
// and read back as the page reads a file it hands over (its JSON.parse and
// JSON.stringify), so a 35 MB document never has to be parsed or written by
// the page itself.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/backup/snapshot.h"

namespace corvane::core::backup {

// The number as the page writes it: the shortest text that reads back as the
// same double, without an exponent from 1e-7 up to 1e21, "null" when it is not
// finite, "0" for minus zero.
std::string page_number_text(double value);

// The document {"format", "formatVersion", "version", "exportDate",
// "database", "settings"} with two-space indentation, byte for byte what the
// page's JSON.stringify(document, null, 2) makes of the same document after
// reading the snapshot's JSON: `head` holds "version", "exportDate" and
// "settings" (a member it lacks is left out, as the page leaves out an
// undefined one). The rows are released as they are written.
std::string backup_file_text(const nlohmann::json& head, Snapshot&& snapshot);

// The same text read straight from the tables on a connection whose lock the
// caller holds (in one read transaction, so the tables come from one
// committed state): byte for byte backup_file_text(head, read_snapshot(c)),
// with every row checked as validate_snapshot_located checks it, and no row
// held as JSON. Nothing when a row would be refused or the read fails: the
// snapshot's own read and validation then tell why.
std::optional<std::string> checked_backup_file_text(Connection& connection, const nlohmann::json& head);

// The snapshot's compact JSON text read the same way: byte for byte
// snapshot_to_json(read_snapshot(c)) written out compact (its numbers as the
// library writes them), with the same checks, and nothing when a row would be
// refused or the read fails.
std::optional<std::string> checked_snapshot_text(Connection& connection);

// Every number of the value as the page holds it after reading it: a double,
// written back as an integer when it has no fraction (unsigned when not
// negative, as a reader of that text takes it) and as null when it is not
// finite. What the page's JSON.parse and JSON.stringify leave of a document.
void to_page_numbers(nlohmann::json& value);

// The file's text read as the page would hand the document over: one JSON
// value, nested no deeper than the page's call may carry it, with its numbers
// as the page holds them. Nothing when it cannot be read that way; the page
// then reads the file itself and reports what it finds.
std::optional<nlohmann::json> read_backup_text(std::string_view text);

// The members the page checks before it restores a document, by their values
// as the page reads them: "format", "formatVersion", "settings",
// "corvane-settings" and "oru-settings" where the document has them, and
// "database" as true or false (whether the member is there and holds a value
// the page takes for true). Null when the document is not an object.
nlohmann::json document_head(const nlohmann::json& document);

}  // namespace corvane::core::backup
