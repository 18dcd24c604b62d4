// What the ticket model and the ticket routes share inside src/tickets.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/data.h"
#include "core/result.h"
#include "db/db.h"
#include "web/web.h"

namespace velmora::tickets::detail {

using api::Database;

//! The error of a ticket number that names no ticket ("notfoundrow").
Error NotFoundTicket(std::string_view id);
//! One integer of a ticket's row or messages (the SQL takes the ticket number); a ticket that
//! does not exist is NotFoundTicket.
Result<std::int64_t> TicketInt(db::Querier& q, std::string_view sql, std::int64_t ticket);

}  // namespace velmora::tickets::detail
