#pragma once
// The shard files of the graph transformer: the shard-local artifact (the
// record with its state in the compact shard-local form), its completion
// from a shared-state file, and the shard pair of local file, shared file and
// the manifest that commits them. Every file is replaced atomically through
// a sibling whose extension is "part", its folders created first.
#include <string>

#include "geo_st/error.hpp"
#include "geo_st/transformer/forecaster.hpp"

namespace venlora::geo_st {

// The whole file's bytes.
GeoStResult<std::string> read_file_bytes(const std::string& path);
// The same when they are UTF-8 text; other bytes are an I/O error.
GeoStResult<std::string> read_utf8_file(const std::string& path);

GeoStStatus run_save_local(const PaperGraphTransformerForecaster& model, const std::string& path);
// A local (or full) artifact whose shared segments and normalisation come
// from the shared-state file.
GeoStResult<PaperGraphTransformerForecaster> run_load_shard(const std::string& local_path,
                                                            const std::string& shared_state_path);

// Writes all three files to temporaries, then puts local, shared and last
// the manifest in place: a pair is committed once its manifest is on disk,
// and a save that cannot write one of the files changes none of them.
GeoStStatus run_save_shard_pair(const PaperGraphTransformerForecaster& model, const std::string& local_path,
                                const std::string& shared_path, const std::string& manifest_path);
// The pair as its manifest describes it, loaded from the very bytes that
// were verified.
GeoStResult<PaperGraphTransformerForecaster> run_load_shard_pair(const std::string& local_path,
                                                                 const std::string& shared_path,
                                                                 const std::string& manifest_path);

}  // namespace venlora::geo_st
