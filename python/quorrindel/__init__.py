"""Native pricing runtime."""
