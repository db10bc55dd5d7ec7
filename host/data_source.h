// The host's data sources: a generator of rows with watchdog and other items, and a reader
// of rows from a file or standard input.
#ifndef FAILOVER_HOST_DATA_SOURCE_H
#define FAILOVER_HOST_DATA_SOURCE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "options.h"
#include "params.h"

namespace fo::host {

// How the generator sends an item.
enum class ItemMode {
  kNormal,   // a value that changes with every block
  kStopped,  // the item is left out
  kEmpty,    // the item is sent with an Empty value (bad data)
  kFrozen,   // the item repeats its last value (constant data)
};

// Parses "normal", "stop"/"stopped", "empty", "freeze"/"frozen". Throws HostError.
ItemMode ParseItemMode(const std::string& word);
const char* ItemModeName(ItemMode mode);

// A data source. NextBlock runs in the source's producer thread; the other members may be
// called from any thread.
class DataSource {
 public:
  explicit DataSource(const SourceSetup& setup) : setup_(setup), rate_(setup.rate) {}
  virtual ~DataSource() = default;
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  int32_t id() const { return setup_.id; }
  const std::string& name() const { return setup_.name; }
  const SourceSetup& setup() const { return setup_; }

  double rate() const { return rate_.load(); }
  void set_rate(double blocks_per_second) { rate_.store(blocks_per_second); }
  bool paused() const { return paused_.load(); }
  void set_paused(bool paused) { paused_.store(paused); }

  // Appends the next block's rows to block (a rows list). Answers false when the source has
  // nothing more to send, ever (a file at its end); stop tells a waiting read to give up.
  // Throws HostError when the source cannot be read.
  virtual bool NextBlock(Params& block, const std::atomic<bool>& stop) = 0;

  // Changes how an item is sent. Throws HostError when the source has no such item or cannot
  // change items.
  virtual void SetItemMode(const std::string& item, ItemMode mode);

  // One line describing the source and its items.
  virtual std::string Describe() const;

 protected:
  SourceSetup setup_;

 private:
  std::atomic<double> rate_;
  std::atomic<bool> paused_{false};
};

// Rows made up by the host: watchdog items carry a counter, other items a slowly changing
// measurement. Plain rows hold all items; OPC rows one item each as ITEM_NAME / ITEM_VALUE.
class GeneratorSource : public DataSource {
 public:
  explicit GeneratorSource(const SourceSetup& setup);
  bool NextBlock(Params& block, const std::atomic<bool>& stop) override;
  void SetItemMode(const std::string& item, ItemMode mode) override;
  std::string Describe() const override;

 private:
  struct Item {
    std::string name;
    bool watchdog;
    ItemMode mode = ItemMode::kNormal;
    double value = 0;
  };
  void Advance(Item& item);
  void AddItem(Params& block, const Item& item) const;

  mutable std::mutex mutex_;  // guards items_ and step_
  std::vector<Item> items_;
  uint64_t step_ = 0;
};

// Rows read from a file ("-": standard input), one row per line: NAME=VALUE items separated by
// ";". Blank lines and lines starting with "#" are skipped.
class FileSource : public DataSource {
 public:
  // Opens the file; throws HostError when it cannot be opened.
  explicit FileSource(const SourceSetup& setup);
  ~FileSource() override;
  bool NextBlock(Params& block, const std::atomic<bool>& stop) override;
  std::string Describe() const override;

 private:
  // The next line, waiting at most until stop for input; false at the end of the input.
  bool ReadLine(std::string& line, const std::atomic<bool>& stop);
  int fd_ = -1;
  bool own_fd_ = false;
  std::string buffer_;
  bool eof_ = false;
  bool got_data_ = false;  // a looping file starts again only when it held something
};

// Appends one row described by a line of a row file to block. Values: a whole number becomes
// an integer, another number a floating-point value, "NAME=" an Empty value, "NAME" alone a
// Null value, anything else text. Answers false (and adds nothing) for a blank or comment
// line. Throws HostError for an item without a name.
bool AppendRowLine(Params& block, const std::string& line);

// Makes the source that a --source setting describes. Throws HostError.
std::unique_ptr<DataSource> MakeSource(const SourceSetup& setup);

}  // namespace fo::host

#endif  // FAILOVER_HOST_DATA_SOURCE_H
