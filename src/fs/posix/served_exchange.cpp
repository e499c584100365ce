// fs::ServedExchange on Linux: never used, as the elevated side takes its
// input on standard input (elevation_takes_input()).
#include "fs/elevation.h"

namespace tessarine::fs {

struct ServedExchange::Served {
  std::string name;
};

ServedExchange::ServedExchange(std::unique_ptr<Served> served) : served_(std::move(served)) {}
ServedExchange::ServedExchange(ServedExchange&&) noexcept = default;
ServedExchange& ServedExchange::operator=(ServedExchange&&) noexcept = default;
ServedExchange::~ServedExchange() = default;

Result<ServedExchange> ServedExchange::start(std::string, std::size_t) {
  return fail("the elevated side takes its input on standard input", Errc::InvalidArgument);
}

const std::string& ServedExchange::name() const { return served_->name; }

void ServedExchange::expect_client(std::uint32_t) {}

Result<std::string> ServedExchange::answer() {
  return fail("the elevated side takes its input on standard input", Errc::InvalidArgument);
}

}  // namespace tessarine::fs
