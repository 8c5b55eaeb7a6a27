-- POST to a path that only GET routes: the 405 answer.
wrk.method = "POST"
