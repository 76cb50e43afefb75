#pragma once
// The database the backup fuzz targets restore into: a private in-memory one
// with the backed-up tables registered, made once per fuzzing process.
#include <cstdlib>
#include <memory>

#include "core/async/runtime.h"
#include "core/backup/tables.h"
#include "core/qiv/qiv.h"

namespace corvane::fuzz {

struct BackupWorld {
  core::async::Runtime runtime{1};
  std::shared_ptr<core::Qiv> qiv = core::Qiv::open_in_memory();
  BackupWorld() {
    for (auto& [module, schemas] : core::backup::backed_up_module_schemas()) {
      if (!runtime.block_on(qiv->register_tables(module, schemas))) std::abort();
    }
  }
};

inline BackupWorld& backup_world() {
  static BackupWorld w;
  return w;
}

}  // namespace corvane::fuzz
