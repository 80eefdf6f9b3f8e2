// SPDX-License-Identifier: Apache-2.0
// Inputs that several groups share: the default handle, the contexts of the
// round trips and labels drawn from the run's seed.
#pragma once

#include <cstddef>
#include <vector>

#include "bytes.h"

namespace conform {

// generated_labels draws labels of |min_len| to |max_len| bytes until |n|
// distinct ones exist, and returns them in blob order.
std::vector<Bytes> generated_labels(Rng& rng, std::size_t n, std::size_t min_len,
                                    std::size_t max_len);

std::vector<Bytes> concat_labels(std::vector<Bytes> a, const std::vector<Bytes>& b);

// round_trip_contexts: contexts of 1, 2, 3, 16 and 256 labels (and
// |extra_size| when it is not 0), with labels holding zero bytes, labels that
// are prefixes of each other, and labels of 1 and of 65,535 bytes.
std::vector<std::vector<Bytes>> round_trip_contexts(Rng& rng, std::size_t extra_size);

// sample_members picks the members of an |n|-label context that a round trip
// decapsulates as: all of them up to 256 labels, and 256 spread evenly from
// the first to the last of a larger context.
std::vector<std::size_t> sample_members(std::size_t n);

}  // namespace conform
