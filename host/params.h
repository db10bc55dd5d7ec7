// Owning wrapper of a parameter list made by the host, and readers of lists the plug-in hands
// back. Every function may be called from any thread; one list is used by one thread at a
// time.
#ifndef FAILOVER_HOST_PARAMS_H
#define FAILOVER_HOST_PARAMS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "failover/sdk.h"

namespace fo::host {

// A list owned by the host: created in the constructor, destroyed in the destructor.
// Throws HostError when out of memory. Move-only.
class Params {
 public:
  explicit Params(bool rows = false);
  ~Params();
  Params(Params&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  Params& operator=(Params&& other) noexcept;
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;

  fo_params_list* get() const { return list_; }

  // Appenders; each throws HostError when the item cannot be added.
  Params& Text(const char* name, const std::string& value);
  Params& Int(const char* name, int64_t value);
  Params& Double(const char* name, double value);
  Params& Null(const char* name);
  Params& Empty(const char* name);
  Params& RowEnd();

 private:
  static void Check(const fo_param_item* item, const char* name);
  fo_params_list* list_;
};

// The value of an item as code-page text; empty for a missing item or one that cannot be
// converted.
std::string ValueText(const fo_variant* value);
std::string ItemText(const fo_params_list* list, const char* name);

// The rows of a list: each row a sequence of (name, value text) pairs without the separator.
// An invalid list yields no rows; the last row may lack its separator.
using Row = std::vector<std::pair<std::string, std::string>>;
std::vector<Row> ReadRows(const fo_params_list* list);

// The number of rows of a list (separators counted, plus an unterminated last row).
int64_t CountRows(const fo_params_list* list);

}  // namespace fo::host

#endif  // FAILOVER_HOST_PARAMS_H
