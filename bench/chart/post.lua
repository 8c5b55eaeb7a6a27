-- Sends POST, which the page routes do not take: the router answers 405.
wrk.method = "POST"
