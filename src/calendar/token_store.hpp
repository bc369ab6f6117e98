#pragma once
// Where the calendar sources keep their access token, refresh token and
// account e-mail between runs: the `TokenStore` interface, a process-local
// store for tests, and the persistent store on keychain generic passwords.
// Every store may be used from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quor::calendar {

class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    // An absent value removes the key.
    virtual void write(const std::optional<std::string>& value, const std::string& key) = 0;
    virtual void remove(const std::vector<std::string>& keys) = 0;
};

class InMemoryTokenStore final : public TokenStore {
public:
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::optional<std::string>& value, const std::string& key) override;
    void remove(const std::vector<std::string>& keys) override;

private:
    std::mutex lock_;
    std::map<std::string, std::string> storage_;
};

// One generic-password item per key under the service. Failures never reach
// the caller: a read answers absent, a write or delete logs one line naming
// only the key's last piece and the status, never a value.
class KeychainTokenStore final : public TokenStore {
public:
    static constexpr const char* kDefaultService = "com.quor.app";

    explicit KeychainTokenStore(std::string service = kDefaultService);

    const std::string& service() const { return service_; }

    std::optional<std::string> read(const std::string& key) override;
    void write(const std::optional<std::string>& value, const std::string& key) override;
    void remove(const std::vector<std::string>& keys) override;

private:
    void removeOne(const std::string& key);

    std::string service_;
};

// The last non-empty piece of a dotted key, "?" when there is none: the only
// part of a key that goes into a log line.
std::string tokenKeySuffix(const std::string& key);

}  // namespace quor::calendar
