#pragma once

// WAV/BWF header reading: the records, the chunk walk over bytes in memory,
// and the reader of a file's leading window.
#include "package/wav_chunk_reader.h"
#include "package/wav_file_header_error.h"
#include "package/wav_file_header_reader.h"
#include "package/wav_parse_error.h"
#include "package/wav_parse_result.h"
