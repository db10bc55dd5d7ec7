// Ordered list of object pointers that may own its items.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fo {

// An ordered array of T*. When built with owns_objects true, the list destroys an item when it
// is removed (Delete, Remove), when the list is cleared and when the list is destroyed; Extract
// removes an item without destroying it. Null items are allowed. Not thread-safe by itself:
// shared lists are reached through TThreadObjectList.
template <typename T>
class TObjectList {
 public:
  explicit TObjectList(bool owns_objects) : owns_objects_(owns_objects) {}
  ~TObjectList() { Clear(); }
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;

  bool OwnsObjects() const { return owns_objects_; }
  std::size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }

  // The item at index. Throws std::out_of_range for an index at or past Count().
  T* operator[](std::size_t index) const { return items_.at(index); }

  // Appends item. When appending fails (std::bad_alloc) the item is not added and stays the
  // caller's, also for an owning list.
  void Add(T* item) { items_.push_back(item); }

  // Inserts item before index (index == Count() appends). Throws std::out_of_range for a
  // larger index; on any failure the item stays the caller's.
  void Insert(std::size_t index, T* item) {
    if (index > items_.size()) throw std::out_of_range("TObjectList: index out of range");
    // push_back and rotate rather than vector::insert, which trips a false null-dereference
    // warning of g++ 12 when inlined.
    items_.push_back(item);
    std::rotate(items_.begin() + static_cast<std::ptrdiff_t>(index), items_.end() - 1,
                items_.end());
  }

  // Removes the item at index, destroying it when the list owns its items.
  // Throws std::out_of_range for an index at or past Count().
  void Delete(std::size_t index) {
    if (index >= items_.size()) throw std::out_of_range("TObjectList: index out of range");
    T* item = items_[index];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    Dispose(item);
  }

  // Removes the first occurrence of item, destroying it when the list owns its items.
  // Returns false (and destroys nothing) when item is not in the list.
  bool Remove(T* item) {
    if (!Unlink(item)) return false;
    Dispose(item);
    return true;
  }

  // Removes the first occurrence of item without destroying it; ownership passes to the
  // caller. Returns false when item is not in the list.
  bool Extract(T* item) { return Unlink(item); }

  // Empties the list, destroying the items when the list owns them.
  void Clear() {
    std::vector<T*> old;
    old.swap(items_);
    for (T* item : old) Dispose(item);
  }

  auto begin() const { return items_.cbegin(); }
  auto end() const { return items_.cend(); }

 private:
  bool Unlink(T* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (*it == item) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }

  void Dispose(T* item) {
    if (owns_objects_) delete item;
  }

  const bool owns_objects_;
  std::vector<T*> items_;
};

}  // namespace fo
