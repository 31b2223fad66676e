// A process-wide table through which live objects are shared without being kept alive.
#pragma once

#include <map>
#include <mutex>

#include "platform/com_object.h"

namespace quillbox {

// An object that was entered must call Remove from its destructor.
template <class Key, class T, class Less>
class SharedObjects {
public:
    ComPtr<T> Find(const Key& key) {
        const std::lock_guard lock(mutex_);
        const auto entry = objects_.find(key);
        return entry == objects_.end() ? nullptr : TryShare(entry->second);
    }

    // Enters the object unless another thread was faster, and returns the one that is entered.
    ComPtr<T> Share(const Key& key, const ComPtr<T>& object) {
        const std::lock_guard lock(mutex_);
        T*& entry = objects_[key];
        if (auto earlier = TryShare(entry)) return earlier;
        entry = object.get();
        return object;
    }

    void Replace(const Key& key, T* object) {
        const std::lock_guard lock(mutex_);
        objects_[key] = object;
    }

    // Leaves the entry alone when it names another object by now.
    void Remove(const Key& key, const T* object) {
        const std::lock_guard lock(mutex_);
        const auto entry = objects_.find(key);
        if (entry != objects_.end() && entry->second == object) objects_.erase(entry);
    }

private:
    std::mutex mutex_;
    std::map<Key, T*, Less> objects_;
};

}  // namespace quillbox
