// SPDX-License-Identifier: Apache-2.0
// The fields of a program that a mutation sets: its numbers (the count of
// labels, each label's length, the blob's size, the lengths of the seeds,
// the label bound, the last call's buffer capacities) and its strings of
// bytes (each label, the seeds, given keys and headers, a raw blob). A
// number is set through the program, so that the labels stay a list and the
// blob stays theirs.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "program.h"

namespace conform::explore {

// NumberField: a number, the most it can take (a value above it is of no
// use: a label longer than the longest kept, a count above the most labels)
// and how to set it.
struct NumberField {
  std::size_t value = 0;
  std::size_t most = 0;
  std::function<void(std::size_t, Rng&)> set;
};

// number_fields and byte_fields point into |program|, which a caller puts
// back in order with settle() after it changed a field.
std::vector<NumberField> number_fields(Program& program);
std::vector<Bytes*> byte_fields(Program& program);
// settle sorts the labels into blob order, dropping repeats, within the
// most a program holds.
void settle(Program& program);

// resize changes |b| to |n| bytes (at most kLongestBytes), the new ones
// random, one repeated byte or a copy of the start.
void resize(Bytes& b, std::size_t n, Rng& rng);
// pick_byte: a byte of the kinds parsers test (0, 0xff, ...) or any.
std::uint8_t pick_byte(Rng& rng);
// set_label_count removes labels, or adds short new ones, to make |n|.
void set_label_count(Program& program, std::size_t n, Rng& rng);
// set_blob_size grows or shrinks one label so that the canonical blob has
// |size| bytes, where one label can take the difference.
void set_blob_size(Program& program, std::size_t size, Rng& rng);

}  // namespace conform::explore
